"""The 管理后台 console in headless Chromium: sign-in, the catalogue made
through the operations, names shown as text, a protected video played and
seeked with its frames decrypted in the browser, a tampered file refused, and
a sign-out that ends the token on the server."""
import json
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolefixture import (FIRST_FRAMES, HOLD_REPLIES, LET_GO_HELD, PASSWORD, SAMPLE, SEEK, Server,  # noqa: E402
                            TlsProxy, browser, close_to, colour_video, wait_for)
from holdproxy import HoldingProxy  # noqa: E402

from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

HOSTILE = "<img src=x onerror=alert(1)>"
# Two seconds per colour; the test reads the frame in the middle of each.
COLOURS = [("red", (255, 0, 0)), ("lime", (0, 255, 0)), ("blue", (0, 0, 255)), ("yellow", (255, 255, 0))]
SECONDS_EACH = 2
# A longer video in several segments of the protected file (about 512 KiB every 4.4 s). Each
# segment must hold more than the player's demuxer reads ahead of the picture (about 3 s in
# Chromium): otherwise the player already waits for the second segment when it starts, and a
# seek waits behind that read whatever the worker does.
LONG_SECONDS_EACH = 5
LONG_RATE = "1M"
PLAYER_READS_AHEAD = 3

class ConsoleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.addClassCleanup(cls.server.stop)
        cls.work = tempfile.TemporaryDirectory(prefix="uto-console-video-")
        cls.addClassCleanup(cls.work.cleanup)
        video = os.path.join(cls.work.name, "colours.webm")
        colour_video(video, [c for c, _ in COLOURS], SECONDS_EACH)
        top = cls.server.node(6, "编程")
        sub = cls.server.node(7, "前端开发", top)
        course = cls.server.node(8, "颜色课程", sub, order=1)
        cls.server.node(8, HOSTILE, sub, order=2)
        chapter = cls.server.node(9, "第一章 颜色", course)
        section = cls.server.node(10, "第一节 四种颜色", chapter)
        cls.video_uuid, _ = cls.server.publish(section, "colours.webm", video, len(COLOURS) * SECONDS_EACH, 1)
        cls.tampered_uuid, key = cls.server.publish(section, "tampered.webm", video, 8, 2)
        long_video = os.path.join(cls.work.name, "long.webm")
        colour_video(long_video, [c for c, _ in COLOURS], LONG_SECONDS_EACH, size="320x180", rate=LONG_RATE,
                     fps=10, band=80)
        cls.long_uuid, cls.long_key = cls.server.publish(
            section, "long.webm", long_video, len(COLOURS) * LONG_SECONDS_EACH, 3)
        cls.proxy = HoldingProxy(cls.server.address)
        cls.addClassCleanup(cls.proxy.stop)
        stored = cls.server.stored_file(key)
        with open(stored, "r+b") as f:
            f.seek(4000)  # inside the first segment, after the header
            byte = f.read(1)
            f.seek(4000)
            f.write(bytes([byte[0] ^ 0x01]))
        cls.tls = TlsProxy(cls.server.address)
        cls.addClassCleanup(cls.tls.stop)
        cls.tls.trust_in_browser()
        cls.driver = browser()
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.set_script_timeout(60)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def sign_in(self, base):
        self.driver.get(base + "/")
        self.fill_in_sign_in()

    def fill_in_sign_in(self):
        self.find("#name").send_keys("owner")
        self.find("#password").send_keys(PASSWORD)
        self.find("#sign-in-button").click()
        wait_for(lambda: self.find("#console").is_displayed(), what="the console after sign-in")

    def seek_and_sample(self, at, colour):
        try:
            reached = self.driver.execute_async_script(SEEK, at)
        except TimeoutException:
            self.fail(f"the seek to {at} s did not end; the player shows: {self.find('#player-error').text!r}")
        self.assertAlmostEqual(reached, at, delta=0.05)
        sample = self.driver.execute_script(SAMPLE)
        self.assertTrue(close_to(sample, colour), f"{at} s: {sample}")

    def test_console(self):
        d = self.driver
        self.sign_in(self.server.base)

        # The account's figures as the title bar shows them.
        self.assertIn("8.00 GB", self.find("#space").text)
        self.assertEqual(self.find("#points").text, "120")

        # The catalogue made through the operations, the hostile name as its characters.
        tree = wait_for(lambda: self.find("#tree").text if "颜色课程" in self.find("#tree").text else "",
                        what="the catalogue")
        for name in ("编程", "前端开发", "颜色课程", HOSTILE):
            self.assertIn(name, tree)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "img"), [])

        # The token lives only in the page's memory.
        self.assertEqual(d.execute_script(
            "return [localStorage.length, sessionStorage.length, document.cookie]"), [0, 0, ""])

        # A course's chapter, section and files, with their columns.
        d.find_element(By.XPATH, "//button[@class='course-link' and text()='颜色课程']").click()
        row = wait_for(lambda: d.find_elements(By.CSS_SELECTOR, f"tr[data-uuid='{self.video_uuid}']"),
                       what="the file rows")[0]
        cells = [c.text for c in row.find_elements(By.TAG_NAME, "td")]
        self.assertEqual(cells[0:2], ["1", "colours.webm"])
        self.assertEqual(cells[2], "00:00:08")
        self.assertRegex(cells[3], r"^\d+\.\d\d (KB|MB)$")
        self.assertEqual(cells[4:6], ["视频", "已上传"])
        self.assertIn("第一章 颜色", self.find("#chapters").text)
        self.assertIn("第一节 四种颜色", self.find("#chapters").text)

        # 播放: the first frame, then a seek to each later colour.
        row.find_element(By.TAG_NAME, "button").click()
        wait_for(lambda: d.execute_script(FIRST_FRAMES), what="the first frames", timeout=60)
        self.assertEqual(self.find("#player-error").text, "")
        self.assertTrue(close_to(d.execute_script(SAMPLE), COLOURS[0][1]), d.execute_script(SAMPLE))
        for index in (2, 1, 3):
            self.seek_and_sample(index * SECONDS_EACH + SECONDS_EACH / 2, COLOURS[index][1])
        self.find("#player-close").click()

        # A tampered file: the message, and not one frame.
        d.find_element(By.CSS_SELECTOR, f"tr[data-uuid='{self.tampered_uuid}'] button").click()
        message = wait_for(lambda: self.find("#player-error").text, what="the tamper message", timeout=60)
        self.assertIn("校验失败", message)
        self.assertEqual(d.execute_script(
            "const v = document.getElementById('video'); return [v.readyState, v.videoWidth]"), [0, 0])
        self.find("#player-close").click()

        # Sign-out ends the session on the server: the page's token is refused afterwards.
        token = self.page_token()
        self.assertEqual(self.server.call("/api/course/tree", {}, token)[0], 200)
        self.find("#sign-out").click()
        wait_for(lambda: self.find("#sign-in").is_displayed(), what="the sign-in form")
        wait_for(lambda: self.server.call("/api/course/tree", {}, token)[0] == 401, timeout=10,
                 what="the old token refused")
        self.assertEqual(self.find("#tree").text, "")

    def test_console_over_https(self):
        """Behind the TLS proxy: the page's https origin passes the server's
        check (the scheme from the trusted proxy), the catalogue lists and a
        video plays, decrypted in the browser."""
        d = self.driver
        self.sign_in(self.tls.base)
        self.assertTrue(d.execute_script("return window.isSecureContext"))
        wait_for(lambda: "颜色课程" in self.find("#tree").text, what="the catalogue over https")
        d.find_element(By.XPATH, "//button[@class='course-link' and text()='颜色课程']").click()
        row = wait_for(lambda: d.find_elements(By.CSS_SELECTOR, f"tr[data-uuid='{self.video_uuid}']"),
                       what="the file rows over https")[0]
        row.find_element(By.TAG_NAME, "button").click()
        wait_for(lambda: d.execute_script(FIRST_FRAMES), what="the first frames over https", timeout=60)
        self.assertEqual(self.find("#player-error").text, "")
        self.assertTrue(close_to(d.execute_script(SAMPLE), COLOURS[0][1]), d.execute_script(SAMPLE))
        self.find("#player-close").click()
        self.find("#sign-out").click()
        wait_for(lambda: self.find("#sign-in").is_displayed(), what="the sign-in form")

    def test_play_after_a_reload_past_the_worker(self):
        """A reload that bypasses the service worker (Shift+F5) loads a page the worker does not
        control, and a worker that runs already takes no page by itself: 播放 must still play
        (it waited for ever, the video empty, with no message)."""
        d = self.driver
        self.sign_in(self.server.base)
        self.open_course()
        self.play_first_frames(self.video_uuid)
        self.find("#player-close").click()
        d.execute_cdp_cmd("Page.reload", {"ignoreCache": True})
        wait_for(lambda: self.find("#sign-in").is_displayed(), what="the sign-in form after the reload")
        self.assertEqual(d.execute_script("return performance.getEntriesByType('navigation')[0].workerStart"), 0,
                         "the reload went through the worker")
        self.fill_in_sign_in()
        self.open_course()
        self.play_first_frames(self.video_uuid)
        self.assertTrue(close_to(d.execute_script(SAMPLE), COLOURS[0][1]), d.execute_script(SAMPLE))
        self.find("#player-close").click()

    def open_course(self):
        wait_for(lambda: self.driver.find_elements(By.XPATH, "//button[@class='course-link' and text()='颜色课程']"),
                 what="the catalogue")[0].click()

    def play_first_frames(self, file_uuid):
        wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, f"tr[data-uuid='{file_uuid}'] button"),
                 what="the file row")[0].click()
        try:
            wait_for(lambda: self.driver.execute_script(FIRST_FRAMES), what="the first frames", timeout=60)
        except AssertionError:
            self.fail("no first frame; the video: " + repr(self.driver.execute_script(
                "const v = document.getElementById('video');"
                "return [v.readyState, v.networkState, v.currentSrc, !!navigator.serviceWorker.controller]")))
        self.assertEqual(self.find("#player-error").text, "")

    def test_seek_while_a_segment_arrives(self):
        """The player goes elsewhere while the second segment is still on its way (held back by
        a proxy in the network's place): the worker abandons that read and any reply the player
        dropped while waiting for it ends quietly, without stopping playback; the segment plays
        when asked again."""
        d = self.driver
        self.sign_in(self.proxy.base)
        button = self.file_button(self.long_uuid)
        with open(self.server.stored_file(self.long_key), "rb") as f:
            head = f.read(28)
        header_size, segment_size = int.from_bytes(head[12:16], "big"), int.from_bytes(head[16:20], "big")
        per_second = int.from_bytes(head[20:28], "big") / (len(COLOURS) * LONG_SECONDS_EACH)
        self.assertGreater(segment_size / per_second, PLAYER_READS_AHEAD, "a segment of the long video is too short")
        self.proxy.hold("/upload/" + self.long_key, header_size + segment_size + 16)
        button.click()
        wait_for(lambda: d.execute_script(FIRST_FRAMES), what="the first frames", timeout=60)
        wait_for(lambda: self.proxy.counts()[0] >= 1, what="the read of the second segment", timeout=60)
        # Paused while the second segment is on its way, the player goes to one not yet read,
        # for which the worker abandons the held read; let go, the second segment is read again.
        d.execute_script("document.getElementById('video').pause()")
        self.seek_and_sample(2.5 * LONG_SECONDS_EACH, COLOURS[2][1])
        wait_for(lambda: self.proxy.counts()[1] >= 1, what="the held read abandoned", timeout=30)
        self.proxy.release()
        self.seek_and_sample(1.5 * LONG_SECONDS_EACH, COLOURS[1][1])
        self.seek_and_sample(0.5 * LONG_SECONDS_EACH, COLOURS[0][1])
        self.assertEqual(self.find("#player-error").text, "")
        self.find("#player-close").click()

    def test_closing_before_the_key_comes(self):
        """The player is closed before the content key arrives (a slow network): the key that
        comes afterwards starts nothing behind the page, and the next 播放 plays."""
        d = self.driver
        self.sign_in(self.server.base)
        button = self.file_button(self.video_uuid)
        # The key's reply is held in the page until the test lets it go.
        d.execute_script(HOLD_REPLIES, "/api/crypt_key")
        button.click()
        wait_for(lambda: d.execute_script("return window.held.length === 1"), what="the key asked")
        self.find("#player-close").click()
        d.execute_script(LET_GO_HELD)
        wait_for(lambda: d.execute_script("return window.answered === true"), what="the key's reply")
        time.sleep(1)  # what the reply would start has had its time: the service worker is ready
        self.assertIsNone(d.execute_script("return document.getElementById('video').getAttribute('src')"))
        self.assertFalse(d.execute_script("return document.getElementById('player').open"))
        button.click()
        wait_for(lambda: d.execute_script(FIRST_FRAMES), what="the first frames", timeout=60)
        self.assertEqual(self.find("#player-error").text, "")
        self.find("#player-close").click()

    def file_button(self, uuid):
        """The 播放 button of a file of the colour course, its course opened."""
        d = self.driver
        wait_for(lambda: d.find_elements(By.XPATH, "//button[@class='course-link' and text()='颜色课程']"),
                 what="the catalogue")[0].click()
        return wait_for(lambda: d.find_elements(By.CSS_SELECTOR, f"tr[data-uuid='{uuid}'] button"),
                        what="the file row")[0]

    def page_token(self):
        """The token the page sent, read from the browser's own record of its requests."""
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") != "Network.requestWillBeSent":
                continue
            headers = message["params"]["request"].get("headers", {})
            value = headers.get("Authorization") or headers.get("authorization")
            if value:
                token = value[len("Bearer "):]
        self.assertRegex(token, r"^[0-9a-f]{64}$")
        return token


if __name__ == "__main__":
    unittest.main(verbosity=2)
