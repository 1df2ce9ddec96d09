"""Viewers in headless Chromium: the publisher makes access codes in the console;
a viewer redeems one at /watch/, plays a protected video with the licence's
key and seeks (the frames' colours checked), the watermark is in the picture
and moves; a second browser profile of the same viewer takes the stream and
the first stops with the message within a renewal; a third device is refused;
the publisher revokes the grant and playback stops within a renewal. The
browser keeps only the non-extractable device key, and the viewer's token
opens none of the publisher's operations."""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolefixture import (FIRST_FRAMES, HOLD_REPLIES, LET_GO_HELD, PASSWORD, SAMPLE, SEEK, Server,  # noqa: E402
                            browser, close_to, colour_video, wait_for)

from selenium.webdriver.common.by import By  # noqa: E402

COLOURS = [("red", (255, 0, 0)), ("lime", (0, 255, 0)), ("blue", (0, 0, 255)), ("yellow", (255, 255, 0))]
SECONDS_EACH = 3
# Renewed every 3 s: a refusal stops the player within that.
LICENCE_SECONDS = 6
# The display name the viewer chooses carries markup, which every page shows as text.
STUDENT, STUDENT_PASSWORD, SHOWN_NAME = "xiaoming", "student-pass", "王小明<img src=x onerror=alert(1)>"

# What this browser profile keeps: every IndexedDB database with its entries described, the other stores' sizes.
STORED = """
const done = arguments[arguments.length - 1];
(async () => {
  const out = {databases: [], entries: [], local: localStorage.length, session: sessionStorage.length,
               cookie: document.cookie, caches: await caches.keys()};
  for (const info of await indexedDB.databases()) {
    out.databases.push(info.name);
    const db = await new Promise((ok, no) => { const r = indexedDB.open(info.name); r.onsuccess = () => ok(r.result); r.onerror = no; });
    for (const name of db.objectStoreNames) {
      const all = await new Promise((ok) => { const r = db.transaction(name).objectStore(name).getAll(); r.onsuccess = () => ok(r.result); });
      for (const value of all) {
        const keys = [];
        for (const [member, key] of Object.entries(value)) {
          let exported = 'refused';
          try { await crypto.subtle.exportKey('jwk', key); exported = 'exported'; } catch {}
          keys.push({member, isKey: key instanceof CryptoKey, type: key.type, extractable: key.extractable,
                     algorithm: key.algorithm?.name, exported});
        }
        out.entries.push({store: name, keys, text: JSON.stringify(value)});
      }
    }
    db.close();
  }
  return out;
})().then(done, (e) => done({error: String(e)}));
"""


def bright_box(png, frame):
    """Where the picture is lighter than the frame's colour (the watermark's letters) in a PNG of
    the player: (left, top, right, bottom), or None."""
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True, check=True).stdout
    size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=png, capture_output=True,
                          check=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    found = None
    # The box's rounded corners show the page behind them.
    for y in range(8, height - 8, 2):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        for x in range(8, width - 8, 2):
            r, g, b = row[x * 3], row[x * 3 + 1], row[x * 3 + 2]
            # Lighter than the frame in a channel the frame lacks: white letters over a coloured picture.
            if sum(max(0, c - f) for c, f in zip((r, g, b), frame)) > 90:
                found = (x, y, x, y) if not found else (min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y))
    return found


class WatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(["--licence-seconds", str(LICENCE_SECONDS)])
        cls.addClassCleanup(cls.server.stop)
        cls.work = tempfile.TemporaryDirectory(prefix="uto-watch-video-")
        cls.addClassCleanup(cls.work.cleanup)
        video = os.path.join(cls.work.name, "colours.webm")
        colour_video(video, [c for c, _ in COLOURS], SECONDS_EACH)
        top = cls.server.node(6, "编程")
        cls.course = cls.server.node(8, "颜色课程", top)
        chapter = cls.server.node(9, "第一章 颜色", cls.course)
        section = cls.server.node(10, "第一节 四种颜色", chapter)
        cls.video_uuid, _ = cls.server.publish(section, "colours.webm", video, len(COLOURS) * SECONDS_EACH, 1)
        cls.drivers = []

    def open_browser(self):
        driver = browser()
        driver.set_script_timeout(60)
        self.addCleanup(driver.quit)
        return driver

    @staticmethod
    def find(driver, css):
        return driver.find_element(By.CSS_SELECTOR, css)

    def open_console(self, driver):
        """The publisher signs in to the console."""
        driver.get(self.server.base + "/")
        self.find(driver, "#name").send_keys("owner")
        self.find(driver, "#password").send_keys(PASSWORD)
        self.find(driver, "#sign-in-button").click()
        wait_for(lambda: self.find(driver, "#tabs").is_displayed(), what="the console")

    def make_codes(self, driver):
        """The publisher makes three codes for the course in the console."""
        self.open_console(driver)
        self.find(driver, "#tabs button[data-tab='codes']").click()
        wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f"#code-node option[value='{self.course}']"),
                 what="the courses to choose")
        driver.find_element(By.CSS_SELECTOR, f"#code-node option[value='{self.course}']").click()
        count = self.find(driver, "#code-count")
        count.clear()
        count.send_keys("3")
        self.find(driver, "#code-make button[type=submit]").click()
        codes = wait_for(lambda: self.find(driver, "#code-made-list").get_attribute("value"), what="the new codes")
        return codes.split("\n")

    def sign_in(self, driver):
        driver.get(self.server.base + "/watch/?p=owner")
        self.find(driver, "#name").send_keys(STUDENT)
        self.find(driver, "#password").send_keys(STUDENT_PASSWORD)
        self.find(driver, "#sign-in-button").click()
        wait_for(lambda: self.find(driver, "#courses").is_displayed(), what="my courses")

    def play(self, driver):
        wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#course-list button"), what="the course")[0].click()
        wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f"li[data-uuid='{self.video_uuid}'] button"),
                 what="the video")[0].click()

    def stopped_message(self, driver, timeout):
        return wait_for(lambda: self.find(driver, "#stopped").is_displayed() and self.find(driver, "#stopped-message").text,
                        timeout=timeout, what="the player to stop")

    def seek_and_sample(self, driver, at, colour):
        reached = driver.execute_async_script(SEEK, at)
        self.assertAlmostEqual(reached, at, delta=0.05)
        sample = driver.execute_script(SAMPLE)
        self.assertTrue(close_to(sample, colour), f"{at} s: {sample}")

    def page_token(self, driver):
        token = ""
        for entry in driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                headers = message["params"]["request"].get("headers", {})
                value = headers.get("Authorization") or headers.get("authorization")
                if value:
                    token = value[len("Bearer "):]
        self.assertRegex(token, r"^[0-9a-f]{64}$")
        return token

    def test_viewer_road(self):
        publisher = self.open_browser()
        codes = self.make_codes(publisher)
        self.assertEqual(len(codes), 3)
        self.assertRegex(codes[0], r"^[2-9A-HJKMNP-Z]{5}(-[2-9A-HJKMNP-Z]{5}){3}$")

        # A viewer redeems a code, choosing a name and password, and plays.
        first = self.open_browser()
        first.get(self.server.base + "/watch/?p=owner")
        self.find(first, "#to-redeem").click()
        self.find(first, "#code").send_keys(codes[0].lower())
        self.find(first, "#new-name").send_keys(STUDENT)
        self.find(first, "#new-display").send_keys(SHOWN_NAME)
        self.find(first, "#new-password").send_keys(STUDENT_PASSWORD)
        self.find(first, "#new-password-again").send_keys(STUDENT_PASSWORD)
        self.find(first, "#redeem-button").click()
        wait_for(lambda: "开通成功" in self.find(first, "#courses-note").text, what="the redemption")
        self.assertIn("颜色课程", self.find(first, "#course-list").text)
        self.play(first)
        wait_for(lambda: first.execute_script(FIRST_FRAMES), timeout=60, what="the first frames")
        first.execute_script("document.getElementById('video').pause()")
        self.assertTrue(close_to(first.execute_script(SAMPLE), COLOURS[0][1]), first.execute_script(SAMPLE))
        for index in (2, 1, 3):
            self.seek_and_sample(first, index * SECONDS_EACH + SECONDS_EACH / 2, COLOURS[index][1])

        # The watermark: the viewer's name over the picture, seen in the screenshot, moving.
        self.seek_and_sample(first, 0.5, COLOURS[0][1])
        marks = first.execute_script(
            "return [...document.getElementById('screen').children].map((e) => e.textContent).join('|')")
        self.assertIn(SHOWN_NAME, marks)
        self.assertEqual(self.find(first, "#viewer-name").text, SHOWN_NAME)
        self.assertEqual(first.find_elements(By.CSS_SELECTOR, "img"), [])
        # The viewer's number, which the viewer cannot choose: a name of invisible characters
        # leaves the watermark naming the viewer all the same.
        number = self.server.call("/api/viewers/list", {"search": STUDENT})[1]["data"]["viewers"][0]["id"]
        self.assertRegex(marks, rf"(^|\D)#{number}\s")
        # Only the picture and what is drawn over it: no controls, no button.
        first.execute_script("document.getElementById('video').controls = false;"
                             "document.getElementById('full-screen').style.visibility = 'hidden'")
        shot = lambda: bright_box(self.find(first, "#screen").screenshot_as_png, COLOURS[0][1])  # noqa: E731
        before = shot()
        self.assertIsNotNone(before, "no watermark in the picture")
        moved = wait_for(lambda: (lambda now: now if now and abs(now[0] - before[0]) + abs(now[1] - before[1]) > 20
                                  else None)(shot()), timeout=25, what="the watermark to move")
        self.assertNotEqual(moved, before)
        first.execute_script("document.getElementById('video').controls = true;"
                             "document.getElementById('full-screen').style.visibility = 'visible'")
        # Full screen takes the player's box, the watermark with it.
        self.find(first, "#full-screen").click()
        wait_for(lambda: first.execute_script(
            "return document.fullscreenElement && document.fullscreenElement.id === 'screen' &&"
            " document.fullscreenElement.querySelectorAll('canvas').length === 1"), timeout=10, what="full screen")
        first.execute_script("document.exitFullscreen()")
        wait_for(lambda: first.execute_script("return !document.fullscreenElement"), timeout=10, what="full screen left")
        # Hidden with the style editor's means, it is drawn again, in place of the hidden one.
        first.execute_script("document.querySelector('#screen canvas').style.display = 'none'")
        wait_for(lambda: first.execute_script(
            "const marks = document.querySelectorAll('#screen canvas');"
            "return marks.length === 1 && getComputedStyle(marks[0]).display !== 'none'"),
            timeout=5, what="the watermark drawn again")

        # The browser keeps the device key and nothing else: not extractable, no key bytes anywhere.
        stored = first.execute_async_script(STORED)
        self.assertEqual(stored["databases"], ["uto-watch"], stored)
        self.assertEqual((stored["local"], stored["session"], stored["cookie"], stored["caches"]), (0, 0, "", []))
        self.assertEqual(len(stored["entries"]), 1, stored)
        keys = {k["member"]: k for k in stored["entries"][0]["keys"]}
        self.assertEqual(set(keys), {"privateKey", "publicKey"})
        self.assertEqual((keys["privateKey"]["type"], keys["privateKey"]["extractable"], keys["privateKey"]["exported"],
                          keys["privateKey"]["algorithm"]), ("private", False, "refused", "ECDH"))
        self.assertEqual(stored["entries"][0]["text"], '{"privateKey":{},"publicKey":{}}')

        # The viewer's token opens none of the publisher's operations.
        token = self.page_token(first)
        for path in ("/api/course/tree", "/api/crypt_key", "/api/viewers/list", "/api/viewers/codes/make"):
            self.assertEqual(self.server.call(path, {"video_uuid": self.video_uuid}, token)[0], 403, path)
        first.execute_script("document.getElementById('video').play()")

        # A second browser of the same viewer starts playing: the first stops within a renewal.
        second = self.open_browser()
        self.sign_in(second)
        self.play(second)
        wait_for(lambda: second.execute_script(FIRST_FRAMES), timeout=60, what="the second device playing")
        self.assertEqual(self.stopped_message(first, LICENCE_SECONDS + 5), "该账号正在其他设备上播放")
        self.assertTrue(self.find(first, "#play-here").is_displayed())
        self.assertIsNone(first.execute_script("return document.getElementById('video').getAttribute('src')"))

        # A third device is refused.
        third = self.open_browser()
        self.sign_in(third)
        self.play(third)
        self.assertEqual(self.stopped_message(third, 30), "已达到设备上限，请联系课程发布者")

        # The first takes the stream back; the second stops in turn.
        self.find(first, "#play-here").click()
        wait_for(lambda: first.execute_script(FIRST_FRAMES), timeout=60, what="the first device playing again")
        self.assertEqual(self.stopped_message(second, LICENCE_SECONDS + 5), "该账号正在其他设备上播放")

        # A rule of the page's own style sheet hides every canvas: the marks drawn again stay
        # hidden, and the video stops.
        first.execute_script("document.styleSheets[0].insertRule('#screen canvas { display: none !important }')")
        self.assertIn("水印", self.stopped_message(first, 10))
        first.execute_script("document.styleSheets[0].deleteRule(0)")

        # The publisher revokes the grant: playback stops within a renewal.
        self.find(second, "#play-here").click()
        wait_for(lambda: second.execute_script(FIRST_FRAMES), timeout=60, what="the second device playing again")
        status, reply = self.server.call("/api/viewers/list", {"search": STUDENT})
        grant = reply["data"]["viewers"][0]["grants"][0]["id"]
        self.assertEqual(self.server.call("/api/viewers/grant/revoke", {"grant_id": grant})[0], 200)
        self.assertIn("收回", self.stopped_message(second, LICENCE_SECONDS + 5))
        self.assertIsNone(second.execute_script("return document.getElementById('video').getAttribute('src')"))

        # A new password ends the viewer's sessions: the page playing goes back to the sign-in
        # within a renewal, saying why.
        status, reply = self.server.call("/api/viewers/list", {"search": STUDENT})
        viewer = reply["data"]["viewers"][0]["id"]
        self.assertEqual(self.server.call("/api/viewers/grant", {
            "viewer_id": viewer, "node_uuid": self.course, "expires_at": int(time.time()) + 86400})[0], 200)
        self.find(first, "#play-here").click()
        wait_for(lambda: first.execute_script(FIRST_FRAMES), timeout=60, what="the first device playing once more")
        new_password = __import__("hashlib").md5(b"new-student-pass").hexdigest()
        self.assertEqual(self.server.call("/api/viewers/password", {"viewer_id": viewer, "password": new_password})[0], 200)
        wait_for(lambda: self.find(first, "#sign-in").is_displayed(), timeout=LICENCE_SECONDS + 5,
                 what="the sign-in after the new password")
        self.assertIn("登录已失效", self.find(first, "#sign-in-error").text)
        self.assertFalse(self.find(first, "#who").is_displayed())
        self.assertIsNone(first.execute_script("return document.getElementById('video').getAttribute('src')"))

        # The publisher sees it all in the records.
        status, reply = self.server.call("/api/viewers/records", {})
        refused = [r["refused"] for r in reply["data"]["records"] if r["refused"]]
        for reason in ("device_limit", "taken_over", "revoked"):
            self.assertIn(reason, refused)

    def test_leaving_before_the_licence_comes(self):
        """The viewer presses 播放 and goes back before the licence arrives (a slow network): nothing
        plays behind the course page, no mark is left, and the licence is ended at once instead of
        being renewed as a stream."""
        digest = __import__("hashlib").md5(b"leaver-pass").hexdigest()
        status, reply = self.server.call("/api/viewers/add", {"name": "leaver", "password": digest})
        self.assertEqual(status, 200, reply)
        self.assertEqual(self.server.call("/api/viewers/grant", {
            "viewer_id": reply["data"]["viewer_id"], "node_uuid": self.course,
            "expires_at": int(time.time()) + 86400})[0], 200)
        driver = self.open_browser()
        driver.get(self.server.base + "/watch/?p=owner")
        self.find(driver, "#name").send_keys("leaver")
        self.find(driver, "#password").send_keys("leaver-pass")
        self.find(driver, "#sign-in-button").click()
        wait_for(lambda: self.find(driver, "#courses").is_displayed(), what="my courses")
        # The licence's reply is held in the page until the test lets it go.
        driver.execute_script(HOLD_REPLIES, "/api/watch/licence")
        self.play(driver)
        wait_for(lambda: driver.execute_script("return window.held.length === 1"), what="the licence asked")
        self.find(driver, "#player-back").click()
        wait_for(lambda: self.find(driver, "#course").is_displayed(), what="the course page")
        driver.execute_script(LET_GO_HELD)
        records = lambda: [r for r in self.server.call("/api/viewers/records", {})[1]["data"]["records"]  # noqa: E731
                           if r["viewer_name"] == "leaver"]
        wait_for(lambda: [r for r in records() if r["ended"]], what="the licence ended")
        self.assertEqual([(r["refused"], r["ended"], r["renewed_at"]) for r in records()], [("", "closed", 0)])
        self.assertIsNone(driver.execute_script("return document.getElementById('video').getAttribute('src')"))
        self.assertEqual(driver.execute_script("return document.querySelectorAll('#screen canvas').length"), 0)
        # Played again, it plays, with one mark.
        self.find(driver, f"li[data-uuid='{self.video_uuid}'] button").click()
        wait_for(lambda: driver.execute_script(FIRST_FRAMES), timeout=60, what="the video playing")
        self.assertEqual(driver.execute_script("return document.querySelectorAll('#screen canvas').length"), 1)

    def test_many_viewers(self):
        """学员 with more viewers shown (更多) than the server lists at once: a change made on the
        page shows on it, every row read again, and no error."""
        digest = __import__("hashlib").md5(b"many-pass").hexdigest()
        with ThreadPoolExecutor(8) as pool:
            added = pool.map(lambda i: self.server.call("/api/viewers/add", {"name": f"many{i:03d}", "password": digest})[0],
                             range(210))
        self.assertEqual(set(added), {200})
        driver = self.open_browser()
        self.open_console(driver)
        self.find(driver, "#tabs button[data-tab='viewers']").click()
        total = int(wait_for(lambda: re.search(r"共 (\d+) 名学员", self.find(driver, "#viewers-count").text),
                             what="the viewers").group(1))
        rows = lambda: driver.find_elements(By.CSS_SELECTOR, "#viewer-table tbody tr")  # noqa: E731
        while self.find(driver, "#viewers-more").is_displayed():
            shown = len(rows())
            self.find(driver, "#viewers-more").click()
            wait_for(lambda: len(rows()) > shown, what="more viewers")
        self.assertEqual(len(rows()), total)
        self.assertGreater(total, 200)
        last = rows()[-1]
        name = last.find_element(By.CSS_SELECTOR, "td.name").text
        last.find_element(By.XPATH, ".//button[text()='停用']").click()
        # Read in one script: the table is drawn anew while the page reloads it.
        row_text = ("return [...document.querySelectorAll('#viewer-table tbody tr')]"
                    ".find((r) => r.querySelector('td.name')?.textContent === arguments[0])?.textContent ?? ''")
        wait_for(lambda: "已停用" in driver.execute_script(row_text, name), what="the viewer shown disabled")
        self.assertEqual(self.find(driver, "#viewers-error").text, "")
        self.assertEqual(len(rows()), total)
        self.assertTrue(self.server.call("/api/viewers/list", {"search": name})[1]["data"]["viewers"][0]["disabled"])

    def test_publisher_pages(self):
        """学员, 授权码, 观看记录 and 设置 in the console: a hostile viewer name stays text
        everywhere, a grant made on the page spends an E点 the title bar shows, settings are kept."""
        hostile = "<img src=x onerror=alert(1)>"
        digest = __import__("hashlib").md5(b"hostile-pass").hexdigest()
        self.assertEqual(self.server.call("/api/viewers/add", {"name": hostile, "password": digest})[0], 200)
        driver = self.open_browser()
        self.open_console(driver)
        points = int(self.find(driver, "#points").text)
        self.find(driver, "#tabs button[data-tab='viewers']").click()
        row = wait_for(lambda: [r for r in driver.find_elements(By.CSS_SELECTOR, "#viewer-table tbody tr")
                                if hostile in r.text], what="the hostile viewer")[0]
        row.find_element(By.XPATH, ".//button[text()='授权课程']").click()
        self.find(driver, "#ask-ok").click()
        wait_for(lambda: int(self.find(driver, "#points").text) == points - 1, what="the E点 spent")
        wait_for(lambda: [r for r in driver.find_elements(By.CSS_SELECTOR, "#viewer-table tbody tr")
                          if hostile in r.text and "编程" in r.text], what="the grant shown")
        # The hostile viewer is given a licence (for the test vector's device key): its name is in the records.
        status, reply = self.server.call("/api/watch/login", {"account": "owner", "name": hostile, "password": digest},
                                         token="")
        self.assertEqual(status, 200, reply)
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "data",
                               "licence-vector.json")) as vector:
            device_key = base64.b64encode(bytes.fromhex(json.load(vector)["device_public"])).decode()
        self.assertEqual(self.server.call("/api/watch/licence", {"video_uuid": self.video_uuid, "device_key": device_key},
                                          reply["data"]["token"])[0], 200)
        self.find(driver, "#tabs button[data-tab='records']").click()
        wait_for(lambda: [r for r in driver.find_elements(By.CSS_SELECTOR, "#record-table tbody tr") if hostile in r.text],
                 what="the hostile viewer's record")
        self.find(driver, "#tabs button[data-tab='viewer-settings']").click()
        streams = wait_for(lambda: (lambda e: e if e.get_attribute("value") else None)(self.find(driver, "#settings-streams")),
                           what="the settings")
        streams.clear()
        streams.send_keys("2")
        self.find(driver, "#settings-form button[type=submit]").click()
        wait_for(lambda: "已保存" in self.find(driver, "#settings-note").text, what="the settings saved")
        self.assertEqual(self.server.call("/api/viewers/settings", {})[1]["data"]["settings"]["streams"], 2)
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "img"), [])
        self.server.call("/api/viewers/settings/set", {"streams": 1})


if __name__ == "__main__":
    unittest.main(verbosity=2)
