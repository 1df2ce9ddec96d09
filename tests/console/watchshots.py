"""Pictures of the viewers' pages and of the publisher's viewer pages in headless
Chromium, at 100 %, at 200 % and at a phone's width (375 px): the viewer's
sign-in, my courses, the player with its watermark, the refusals (a grant
revoked, the device limit, the stream taken by another device), and the
console's 学员, 授权码 and 观看记录. Writes watch-*.png and console-*.png
(with -200 and -phone) into the folder given."""
import hashlib
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolefixture import PASSWORD, Server, browser, colour_video, wait_for  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

SIZES = {"": (1.0, 1280, 760), "-200": (2.0, 1280, 760), "-phone": (2.0, 375, 740)}
STUDENTS = [("xiaoming", "王小明"), ("lihua", "李华"), ("zhangwei", "张伟")]
PASSWORD_OF_STUDENTS = "student-pass"


def digest(text):
    return hashlib.md5(text.encode()).hexdigest()


def catalogue(server, work):
    video = os.path.join(work, "lesson.webm")
    colour_video(video, ["0x2f6fb0", "0x3a9a5b", "0xd08a2c"], 4)
    top = server.node(6, "编程")
    web = server.node(8, "网页设计入门", top, order=1)
    js = server.node(8, "JavaScript 进阶", top, order=2)
    photo = server.node(8, "人像摄影基础", "0", order=3)
    first = server.node(9, "第一章 认识网页", web, order=1)
    s1 = server.node(10, "第一节 HTML 的结构", first, order=1)
    s2 = server.node(10, "第二节 样式与布局", first, order=2)
    played, _ = server.publish(s1, "01 网页是什么.webm", video, 12, 1)
    server.publish(s1, "02 标签与属性.webm", video, 12, 2)
    server.publish(s2, "03 盒子模型.webm", video, 12, 1)
    return {"category": top, "web": web, "js": js, "photo": photo, "played": played}


def viewers(server, nodes):
    server.call("/api/viewers/settings/set", {"watermark_text": "网页设计学院"})
    ids = []
    for name, shown in STUDENTS:
        server.call("/api/viewers/add", {"name": name, "display_name": shown, "password": digest(PASSWORD_OF_STUDENTS)})
    listed = server.call("/api/viewers/list", {})[1]["data"]["viewers"]
    ids = {v["name"]: v["id"] for v in listed}
    now = int(time.time())
    server.call("/api/viewers/grant", {"viewer_id": ids["xiaoming"], "node_uuid": nodes["web"], "expires_at": now + 180 * 86400})
    server.call("/api/viewers/grant", {"viewer_id": ids["xiaoming"], "node_uuid": nodes["photo"], "expires_at": now + 30 * 86400})
    server.call("/api/viewers/grant", {"viewer_id": ids["lihua"], "node_uuid": nodes["category"], "expires_at": now + 365 * 86400})
    server.call("/api/viewers/grant", {"viewer_id": ids["zhangwei"], "node_uuid": nodes["web"], "expires_at": now + 90 * 86400})
    made = server.call("/api/viewers/codes/make", {"node_uuid": nodes["web"], "count": 20, "days": 365, "device_limit": 2,
                                                   "note": "春季班"})[1]["data"]
    for i, code in enumerate(made["codes"][:3]):
        server.call("/api/watch/redeem", {"code": code, "name": f"spring{i + 1}", "display_name": f"春季学员{i + 1}",
                                          "password": digest(PASSWORD_OF_STUDENTS)}, token="")
    server.call("/api/viewers/codes/make", {"node_uuid": nodes["category"], "count": 5, "days": 30, "device_limit": 1,
                                            "note": "体验"})
    return ids


def sized(size):
    """A browser of the size: a phone's width is emulated, narrower than a desktop window may be."""
    zoom, width, height = size
    driver = browser(zoom=zoom, width=max(width, 800), height=height)
    if width < 800:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": zoom, "mobile": True})
    return driver


def viewer_sign_in(driver, server, name):
    driver.get(server.base + "/watch/?p=owner")
    driver.find_element(By.CSS_SELECTOR, "#name").send_keys(name)
    driver.find_element(By.CSS_SELECTOR, "#password").send_keys(PASSWORD_OF_STUDENTS)
    driver.find_element(By.CSS_SELECTOR, "#sign-in-button").click()
    wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#course-list li"), what="my courses")


def play(driver, nodes):
    driver.find_element(By.CSS_SELECTOR, f"#course-list li[data-uuid='{nodes['web']}'] button").click()
    wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f"li[data-uuid='{nodes['played']}'] button"),
             what="the videos")[0].click()


def stopped(driver, timeout=20):
    return wait_for(lambda: driver.find_element(By.CSS_SELECTOR, "#stopped").is_displayed(), timeout=timeout,
                    what="the refusal")


def shoot_viewer(server, nodes, ids, out, suffix, size):
    driver = sized(size)
    other = None
    try:
        driver.get(server.base + "/watch/?p=owner")
        driver.find_element(By.CSS_SELECTOR, "#name").send_keys("xiaoming")
        driver.save_screenshot(os.path.join(out, f"watch-sign-in{suffix}.png"))
        viewer_sign_in(driver, server, "xiaoming")
        driver.save_screenshot(os.path.join(out, f"watch-courses{suffix}.png"))
        play(driver, nodes)
        wait_for(lambda: driver.execute_script(
            "const v = document.getElementById('video'); return v.readyState >= 2 && v.currentTime > 1.5"),
            what="the video playing", timeout=60)
        driver.execute_script("document.getElementById('video').pause()")
        time.sleep(0.5)
        driver.save_screenshot(os.path.join(out, f"watch-player{suffix}.png"))
        # Another browser of the same viewer takes the stream.
        other = sized(size)
        viewer_sign_in(other, server, "xiaoming")
        play(other, nodes)
        stopped(driver)
        driver.save_screenshot(os.path.join(out, f"watch-taken-over{suffix}.png"))
        # The publisher revokes the grant: the other stops at its next renewal.
        grants = server.call("/api/viewers/list", {"search": "xiaoming"})[1]["data"]["viewers"][0]["grants"]
        web = [g for g in grants if g["node_uuid"] == nodes["web"] and not g["revoked_at"]][0]
        server.call("/api/viewers/grant/revoke", {"grant_id": web["id"]})
        stopped(other)
        other.save_screenshot(os.path.join(out, f"watch-revoked{suffix}.png"))
        server.call("/api/viewers/grant", {"viewer_id": ids["xiaoming"], "node_uuid": nodes["web"],
                                           "expires_at": int(time.time()) + 180 * 86400})
        # A third browser: beyond the device limit.
        other.quit()
        other = sized(size)
        viewer_sign_in(other, server, "xiaoming")
        play(other, nodes)
        stopped(other)
        other.save_screenshot(os.path.join(out, f"watch-device-limit{suffix}.png"))
    finally:
        driver.quit()
        if other:
            other.quit()
    # The next size starts from no devices.
    for device in server.call("/api/viewers/list", {"search": "xiaoming"})[1]["data"]["viewers"][0]["devices"]:
        server.call("/api/viewers/device/remove", {"device_id": device["id"]})


def shoot_console(server, out, suffix, size):
    driver = sized(size)
    try:
        driver.get(server.base + "/")
        driver.find_element(By.CSS_SELECTOR, "#name").send_keys("owner")
        driver.find_element(By.CSS_SELECTOR, "#password").send_keys(PASSWORD)
        driver.find_element(By.CSS_SELECTOR, "#sign-in-button").click()
        wait_for(lambda: driver.find_element(By.CSS_SELECTOR, "#tabs").is_displayed(), what="the console")
        for tab, name in (("viewers", "viewers"), ("codes", "codes"), ("records", "records")):
            driver.find_element(By.CSS_SELECTOR, f"#tabs button[data-tab='{tab}']").click()
            # Looked for without a fault while the page has yet to draw the table.
            wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f"#{tab} table tbody"), what=tab)
            if tab == "codes":
                wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#batch-table tbody tr button"), what="the batches")
                driver.find_element(By.CSS_SELECTOR, "#batch-table tbody tr:last-child button").click()
                wait_for(lambda: driver.find_element(By.CSS_SELECTOR, "#batch-codes").is_displayed(), what="a batch")
            time.sleep(0.5)
            driver.save_screenshot(os.path.join(out, f"console-{name}{suffix}.png"))
    finally:
        driver.quit()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "build/screenshots"
    os.makedirs(out, exist_ok=True)
    server = Server(["--licence-seconds", "10"])
    try:
        with tempfile.TemporaryDirectory(dir=server.dir.name) as work:
            nodes = catalogue(server, work)
            ids = viewers(server, nodes)
            for suffix, size in SIZES.items():
                shoot_viewer(server, nodes, ids, out, suffix, size)
            for suffix, size in SIZES.items():
                shoot_console(server, out, suffix, size)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
