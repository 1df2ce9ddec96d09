"""Time from pressing 播放 to the first frame, and from a seek to the frame
after it, for a large protected video played in the console (decrypted in the
browser), against the same video unprotected from the same server in the same
browser; the first frame in a fresh browser (a profile of its own that opened
the console just before: its service worker new) against the unprotected
video's in another fresh browser, in turn which goes first; and the viewer's
road at /watch/ in a browser of its own (a licence for the device, its key
opened into keys no script reads, then the same playing) against the
publisher's. Prints medians, ratios and the figures for scripts/bench-all;
asserts nothing about time."""
import hashlib
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolefixture import PASSWORD, Server, browser, wait_for  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

SETTLE = 0.7  # seconds

FIRST_PROTECTED = """
const [uuid, done] = arguments;
const video = document.getElementById('video');
const start = performance.now();
const button = document.querySelector(`tr[data-uuid="${uuid}"] button`);
video.addEventListener('loadeddata', () => done(performance.now() - start), {once: true});
button.click();
"""

# The unprotected video plays in an element of its own beside the console's player,
# so that each seek of one is followed at once by the same seek of the other: both
# then meet the same load from the rest of the machine.
FIRST_PLAIN = """
const [path, done] = arguments;
document.getElementById('video').pause();
const video = document.createElement('video');
video.id = 'bench-plain';
video.muted = true;
document.body.append(video);
const start = performance.now();
video.addEventListener('loadeddata', () => done(performance.now() - start), {once: true});
video.src = path;
video.play().catch(() => {});
"""

SEEK = """
const [id, seconds, done] = arguments;
const video = document.getElementById(id);
video.pause();
const start = performance.now();
video.addEventListener('seeked', () => done(performance.now() - start), {once: true});
video.currentTime = seconds;
"""

PAUSE = """
for (const id of ['video', 'bench-plain']) document.getElementById(id).pause();
"""

STATE = """
const v = document.getElementById(arguments[0]);
return [v.readyState, v.networkState, v.currentTime, v.seeking, v.error && v.error.message,
        document.getElementById('player-error').textContent, v.buffered.length];
"""

FIRST_VIEWER = """
const [uuid, done] = arguments;
const video = document.getElementById('video');
const start = performance.now();
video.addEventListener('loadeddata', () => done(performance.now() - start), {once: true});
document.querySelector(`li[data-uuid="${uuid}"] button`).click();
"""

CLOSE = """
const video = document.getElementById('bench-plain');
video.pause(); video.removeAttribute('src'); video.load(); video.remove();
"""


def big_video(path, mib, work):
    """A noisy VP8 clip at 8 Mbit/s (which compresses badly, as real footage does), looped without re-encoding."""
    clip = os.path.join(work, "clip.webm")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "nullsrc=s=640x360:r=25:d=10,geq=lum='random(1)*255':cb=128:cr=128",
                    "-c:v", "libvpx", "-b:v", "8M", "-minrate", "8M", "-maxrate", "8M", "-g", "25",
                    "-deadline", "realtime", "-cpu-used", "8", "-auto-alt-ref", "0", clip], check=True)
    loops = max(0, -(-mib * 1048576 // os.path.getsize(clip)) - 1)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-stream_loop", str(loops), "-i", clip, "-c", "copy", path],
                   check=True)
    os.unlink(clip)
    duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                     "csv=p=0", path], check=True, capture_output=True, text=True).stdout)
    return duration


def sign_in(driver, base, file_uuid):
    """The console signed in as the owner, the benchmark's course open."""
    driver.get(base + "/")
    driver.find_element(By.CSS_SELECTOR, "#name").send_keys("owner")
    driver.find_element(By.CSS_SELECTOR, "#password").send_keys(PASSWORD)
    driver.find_element(By.CSS_SELECTOR, "#sign-in-button").click()
    wait_for(lambda: driver.find_elements(By.XPATH, "//button[text()='测速课程']"), what="the catalogue")[0].click()
    wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, f"tr[data-uuid='{file_uuid}'] button"),
             what="the file row")


def fresh_first_frame(base, file_uuid, script, argument):
    """The first frame of one video in a browser of a profile of its own, signed in just before."""
    fresh = browser()
    try:
        fresh.set_script_timeout(120)
        sign_in(fresh, base, file_uuid)
        return fresh.execute_async_script(script, argument)
    finally:
        fresh.quit()


def figure(name, ours, reference, target):
    """The line scripts/bench-all gathers: medians in ms, their ratio, the ratio's target."""
    ours, reference = statistics.median(ours), statistics.median(reference)
    print(f"figure: {name} | ours {ours:.1f} ms | reference {reference:.1f} ms | ratio {ours / reference:.2f} | "
          f"target <= {target}")


def median_text(values):
    return f"{statistics.median(values):8.1f} ms (min {min(values):.1f}, max {max(values):.1f})"


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    seeks = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    server = Server()
    work = tempfile.TemporaryDirectory(prefix="uto-bench-console-", dir=server.dir.name)
    driver = viewer = None
    try:
        video = os.path.join(work.name, "bench.webm")
        duration = big_video(video, mib, work.name)
        print(f"video: {os.path.getsize(video) / 1048576:.0f} MiB, {duration:.0f} s, VP8 640x360, 8 Mbit/s")
        section = server.node(10, "测速", server.node(9, "测速", server.node(8, "测速课程")))
        file_uuid, _ = server.publish(section, "bench.webm", video, int(duration))
        plain_key = f"{server.account}-plain.webm"
        server.upload(plain_key, video)
        os.unlink(video)

        # A viewer of the course, signed in at /watch/ in a browser of its own.
        password = hashlib.md5(b"bench viewer").hexdigest()
        server.call("/api/viewers/add", {"name": "bench", "password": password})
        viewer_id = server.call("/api/viewers/list", {})[1]["data"]["viewers"][0]["id"]
        course = server.call("/api/course/tree", {})[1]["data"]["course_tree"][0]["myself"]["uuid"]
        server.call("/api/viewers/grant", {"viewer_id": viewer_id, "node_uuid": course,
                                           "expires_at": int(time.time()) + 86400})
        viewer = browser()
        viewer.set_script_timeout(120)
        viewer.get(server.base + "/watch/?p=owner")
        viewer.find_element(By.CSS_SELECTOR, "#name").send_keys("bench")
        viewer.find_element(By.CSS_SELECTOR, "#password").send_keys("bench viewer")
        viewer.find_element(By.CSS_SELECTOR, "#sign-in-button").click()
        wait_for(lambda: viewer.find_elements(By.CSS_SELECTOR, "#course-list button"), what="the viewer's course")[0].click()
        wait_for(lambda: viewer.find_elements(By.CSS_SELECTOR, f"li[data-uuid='{file_uuid}'] button"),
                 what="the viewer's video")

        # Fresh browsers first, before the others load the machine; each kind goes first in turn.
        fresh = {"protected": [], "plain": []}
        for number in range(rounds):
            for kind in ("protected", "plain") if number % 2 == 0 else ("plain", "protected"):
                script, argument = (FIRST_PROTECTED, file_uuid) if kind == "protected" else \
                    (FIRST_PLAIN, "/upload/" + plain_key)
                fresh[kind].append(fresh_first_frame(server.base, file_uuid, script, argument))

        driver = browser()
        driver.set_script_timeout(120)
        sign_in(driver, server.base, file_uuid)

        rng = random.Random(7)
        positions = [rng.uniform(1, duration - 2) for _ in range(seeks)]
        first = {"protected": [], "plain": [], "viewer": []}
        seek = {"protected": [], "plain": [], "viewer": []}
        paired = []  # protected / plain, for each seek of both to one position
        paired_viewer = []  # viewer / protected, the same
        elements = {"protected": "video", "plain": "bench-plain", "viewer": "video"}
        drivers = {"protected": driver, "plain": driver, "viewer": viewer}
        for _ in range(rounds):
            # Each first frame with nothing else loading: the protected video is opened again,
            # untimed, for the seeks.
            first["protected"].append(driver.execute_async_script(FIRST_PROTECTED, file_uuid))
            driver.find_element(By.CSS_SELECTOR, "#player-close").click()
            first["plain"].append(driver.execute_async_script(FIRST_PLAIN, "/upload/" + plain_key))
            first["viewer"].append(viewer.execute_async_script(FIRST_VIEWER, file_uuid))
            viewer.execute_script("document.getElementById('video').pause()")
            driver.execute_async_script(FIRST_PROTECTED, file_uuid)
            driver.execute_script(PAUSE)
            for number, at in enumerate(positions):
                # Each goes first in turn, so that neither always finds the other's work done.
                kinds = ("protected", "plain", "viewer") if number % 2 == 0 else ("viewer", "plain", "protected")
                for kind in kinds:
                    # The player goes on reading for a while after a seek; the next one waits for
                    # that to end, so that neither meets the other's reading.
                    time.sleep(SETTLE)
                    try:
                        seek[kind].append(drivers[kind].execute_async_script(SEEK, elements[kind], at))
                    except Exception:
                        if kind != "viewer":
                            print(kind, at, driver.execute_script(STATE, elements[kind]))
                        raise
                paired.append(seek["protected"][-1] / seek["plain"][-1])
                paired_viewer.append(seek["viewer"][-1] / seek["protected"][-1])
            driver.execute_script(CLOSE)
            driver.find_element(By.CSS_SELECTOR, "#player-close").click()
            viewer.find_element(By.CSS_SELECTOR, "#player-back").click()
            wait_for(lambda: viewer.find_elements(By.CSS_SELECTOR, f"li[data-uuid='{file_uuid}'] button"),
                     what="the viewer's video")
        print(f"rounds: {rounds}, seeks per round: {seeks}")
        fresh_ratio = statistics.median(fresh["protected"]) / statistics.median(fresh["plain"])
        print(f"{'fresh first':12} protected {median_text(fresh['protected'])}")
        print(f"{'fresh first':12} plain     {median_text(fresh['plain'])}")
        print(f"{'fresh first':12} ratio protected / plain: {fresh_ratio:.2f}")
        for name, values in (("first frame", first), ("seek", seek)):
            ratio = statistics.median(values["protected"]) / statistics.median(values["plain"])
            print(f"{name:12} protected {median_text(values['protected'])}")
            print(f"{name:12} plain     {median_text(values['plain'])}")
            print(f"{name:12} ratio protected / plain: {ratio:.2f}")
        print(f"{'seek':12} median of the ratios of seeks to the same place one after the other: "
              f"{statistics.median(paired):.2f}")
        print("targets: first frame under 1000 ms, a seek under 300 ms, at most 1.5 x the plain times")
        print("the viewer's road (/watch/: licence, key opened, first frame; the same seeks):")
        for name, values in (("first frame", first), ("seek", seek)):
            ratio = statistics.median(values["viewer"]) / statistics.median(values["protected"])
            print(f"{name:12} viewer    {median_text(values['viewer'])}")
            print(f"{name:12} ratio viewer / publisher: {ratio:.2f}")
        print(f"{'seek':12} median of the ratios viewer / publisher at the same place: "
              f"{statistics.median(paired_viewer):.2f}")
        print("targets: the viewer's first frame under 1000 ms and at most 1.2 x the publisher's")
        figure("first frame, fresh browser, protected / plain", fresh["protected"], fresh["plain"], 1.5)
        figure("first frame, protected / plain", first["protected"], first["plain"], 1.5)
        figure("seek, protected / plain", seek["protected"], seek["plain"], 1.5)
        figure("first frame, viewer / publisher", first["viewer"], first["protected"], 1.2)
        for name, values, limit in (("first frame, fresh browser (ms)", fresh["protected"], 1000),
                                    ("first frame (ms)", first["protected"], 1000),
                                    ("seek (ms)", seek["protected"], 300),
                                    ("first frame, viewer (ms)", first["viewer"], 1000)):
            print(f"figure: {name} | ours {statistics.median(values):.1f} | reference - | ratio - | target < {limit}")
    finally:
        if driver:
            driver.quit()
        if viewer:
            viewer.quit()
        work.cleanup()
        server.stop()


if __name__ == "__main__":
    main()
