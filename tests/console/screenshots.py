"""Pictures of the console in headless Chromium at 100 % and 200 %: the sign-in,
a course with its files, and a protected video playing. Writes
console-sign-in.png, console-course.png and console-playing.png (and *-200.png)
into the folder given."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolefixture import PASSWORD, Server, browser, colour_video, wait_for  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402


def course(server, work):
    video = os.path.join(work, "lesson.webm")
    colour_video(video, ["0x2f6fb0", "0x3a9a5b", "0xd08a2c"], 4)
    top = server.node(6, "编程")
    sub = server.node(7, "前端开发", top)
    web = server.node(8, "网页设计入门", sub, order=1)
    server.node(8, "JavaScript 进阶", sub, order=2)
    server.node(7, "移动开发", top)
    other = server.node(6, "摄影")
    server.node(8, "人像摄影基础", other)
    first = server.node(9, "第一章 认识网页", web, order=1)
    s1 = server.node(10, "第一节 HTML 的结构", first, order=1)
    s2 = server.node(10, "第二节 样式与布局", first, order=2)
    server.node(9, "第二章 交互", web, order=2)
    played, _ = server.publish(s1, "01 网页是什么.webm", video, 12, 1)
    server.publish(s1, "02 标签与属性.webm", video, 12, 2)
    server.publish(s2, "03 盒子模型.webm", video, 12, 1)
    return played


def shoot(server, played, out, zoom):
    suffix = "" if zoom == 1 else "-200"
    driver = browser(zoom=zoom, width=1280, height=800)
    try:
        driver.get(server.base + "/")
        driver.find_element(By.CSS_SELECTOR, "#name").send_keys("owner")
        driver.save_screenshot(os.path.join(out, f"console-sign-in{suffix}.png"))
        driver.find_element(By.CSS_SELECTOR, "#password").send_keys(PASSWORD)
        driver.find_element(By.CSS_SELECTOR, "#sign-in-button").click()
        wait_for(lambda: driver.find_elements(By.XPATH, "//button[text()='网页设计入门']"),
                 what="the catalogue")[0].click()
        wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f"tr[data-uuid='{played}'] button"),
                 what="the files")
        driver.save_screenshot(os.path.join(out, f"console-course{suffix}.png"))
        driver.find_element(By.CSS_SELECTOR, f"tr[data-uuid='{played}'] button").click()
        wait_for(lambda: driver.execute_script(
            "const v = document.getElementById('video'); return v.readyState >= 2 && v.currentTime > 1"),
            what="the video playing", timeout=60)
        driver.execute_script("document.getElementById('video').pause()")
        driver.save_screenshot(os.path.join(out, f"console-playing{suffix}.png"))
    finally:
        driver.quit()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "build/screenshots"
    os.makedirs(out, exist_ok=True)
    server = Server()
    try:
        with tempfile.TemporaryDirectory(dir=server.dir.name) as work:
            played = course(server, work)
            for zoom in (1, 2):
                shoot(server, played, out, zoom)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
