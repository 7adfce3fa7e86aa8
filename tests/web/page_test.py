# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in a real browser: Debian's chromium, driven by chromedriver.

Run by CTest with TRACEL_CLI, TRACEL_WEB_SITE and TRACEL_SAMPLES set; the page
is served by web/serve.py on a free loopback port, with and without the
cross-origin isolation headers.
"""
import base64
import io
import json
import os
import struct
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.action_chains import ActionChains

CLI = os.environ["TRACEL_CLI"]
SITE = os.environ["TRACEL_WEB_SITE"]
SAMPLES = Path(os.environ["TRACEL_SAMPLES"])
SERVE = Path(__file__).resolve().parents[2] / "web" / "serve.py"
CHROMIUM = os.environ.get("TRACEL_CHROMIUM", "chromium")
CHROMEDRIVER = os.environ.get("TRACEL_CHROMEDRIVER", "chromedriver")
TEXTS = json.loads((Path(SITE) / "texts.json").read_text(encoding="utf-8"))
REASONS = TEXTS["window"]["reasons"]


# A PNG header of 20000 x 20000 pixels, past the 256-megapixel limit: refused
# from its header, before anything is decoded.
OVER_THE_PIXEL_LIMIT = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" +
                        struct.pack(">IIBBBBB", 20000, 20000, 8, 2, 0, 0, 0) + b"\0\0\0\0")


def linear_rgb_profile():
    """An ICC matrix/curve profile of sRGB's primaries with straight-line
    curves: a browser that applies it brightens the picture's mid-tones."""
    def s15(v):
        return struct.pack(">i", round(v * 65536))
    def xyz(x, y, z):
        return b"XYZ " + bytes(4) + s15(x) + s15(y) + s15(z)
    curve = b"curv" + bytes(4) + struct.pack(">IH", 1, 0x0100) + bytes(2)  # gamma 1.0
    tags = [(b"wtpt", xyz(0.9642, 1.0, 0.8249)), (b"rXYZ", xyz(0.4361, 0.2225, 0.0139)),
            (b"gXYZ", xyz(0.3851, 0.7169, 0.0971)), (b"bXYZ", xyz(0.1431, 0.0606, 0.7141)),
            (b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve)]
    table, data = b"", b""
    offset = 128 + 4 + 12 * len(tags)
    for signature, body in tags:
        table += signature + struct.pack(">II", offset + len(data), len(body))
        data += body + bytes(-len(body) % 4)
    size = offset + len(data)
    header = (struct.pack(">I", size) + bytes(4) + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ " +
              bytes(12) + b"acsp" + bytes(24) + bytes(4) + s15(0.9642) + s15(1.0) + s15(0.8249) +
              bytes(48))
    return header + struct.pack(">I", len(tags)) + table + data


def serve(isolated):
    args = ["/usr/bin/python3", str(SERVE), SITE, "--port", "0"]
    if not isolated:
        args.append("--no-isolation")
    server = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    return server, server.stdout.readline().strip()


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM if "/" in CHROMIUM else subprocess.run(
        ["which", CHROMIUM], capture_output=True, text=True, check=True).stdout.strip()
    # No connections but to the page: this machine's network is closed.
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=900,700"]:
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    # a second download from the page is not held for the user's leave
    options.add_experimental_option("prefs", {"profile.default_content_setting_values.automatic_downloads": 1})
    driver = webdriver.Chrome(options=options, service=Service(executable_path=CHROMEDRIVER))
    driver.set_script_timeout(120)  # a machine under load can starve the page for long
    return driver


def cli_drawing(path, mode):
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "drawing.png"
        subprocess.run([CLI, "-q", "-m", mode, "-o", str(out), str(path)], check=True)
        with Image.open(out) as drawn:
            return drawn.convert("RGB")


class PageTest(unittest.TestCase):
    isolated = True

    @classmethod
    def setUpClass(cls):
        cls.server, cls.url = serve(cls.isolated)
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.terminate()
        cls.server.wait()

    def setUp(self):
        self.driver.get(self.url)
        self.wait_for(lambda: self.state() == "ready")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def state(self):
        return self.js("return document.body.dataset.state")

    def wait_for(self, condition, seconds=60, poll=0.05):
        end = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > end:
                self.fail("the page did not get there")
            time.sleep(poll)

    def wait_until_settled(self, poll=0.05):
        settled = []
        def check():
            state = self.state()
            settled[:] = [state]
            return state not in ("ready", "busy", "asked")
        self.wait_for(check, poll=poll)
        return settled[0]

    def forget_state(self):
        # an open's events may reach the page after the call that sent them returns:
        # without this, the last picture's state would pass for the new one's
        self.js("document.body.dataset.state = 'asked'")

    def open_by_input(self, path):
        self.forget_state()
        # as the open command leaves it: the same file chosen again is a change
        self.js("document.getElementById('open-input').value = ''")
        self.driver.find_element(By.ID, "open-input").send_keys(str(path))
        return self.wait_until_settled()

    def open_by_drop(self, name, data):
        self.forget_state()
        self.js("""
            const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], arguments[0]));
            const view = document.getElementById("view");
            view.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
            view.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
        """, name, base64.b64encode(data).decode())
        return self.wait_until_settled()

    def shown_picture(self):
        """The whole picture shown (the page's worker keeps it); the canvas
        must show the part of it in view, as the view's data says."""
        whole, view, seen = self.js("""
            const base64 = (pixels) => {
                let text = "";
                for (let i = 0; i < pixels.length; i += 32768)
                    text += String.fromCharCode(...pixels.subarray(i, i + 32768));
                return btoa(text);
            };
            const whole = await window.tracel.shownPixels();
            // the canvas shows bitmaps as they are (no 2D context): read through a copy
            const canvas = document.getElementById("picture");
            let seen = null;
            if (canvas.width > 0 && canvas.height > 0) {
                const copy = new OffscreenCanvas(canvas.width, canvas.height).getContext("2d");
                copy.drawImage(canvas, 0, 0);
                seen = [canvas.width, canvas.height, base64(copy.getImageData(0, 0, canvas.width, canvas.height).data),
                        canvas.style.left, canvas.style.top];
            }
            return [[whole.width, whole.height, base64(whole.data)], document.body.dataset.view, seen];
        """)
        width, height, pixels = whole
        picture = Image.frombytes("RGBA", (width, height), base64.b64decode(pixels))
        x, y, w, h = map(int, view.split(","))
        self.assertIsNotNone(seen)
        self.assertEqual(seen[:2] + seen[3:], [w, h, f"{x}px", f"{y}px"])
        self.assertEqual(Image.frombytes("RGBA", (w, h), base64.b64decode(seen[2])).tobytes(),
                         picture.crop((x, y, x + w, y + h)).tobytes())
        return picture

    def status_text(self):
        return self.driver.find_element(By.ID, "prompt").text

    def message_text(self):
        self.wait_for(lambda: self.js("return document.getElementById('message').open"))
        return self.js("return document.getElementById('message-text').textContent")

    def close_message(self):
        self.driver.find_element(By.CSS_SELECTOR, "#message button").click()
        self.wait_for(lambda: not self.js("return document.getElementById('message').open"))

    def menu_item(self, command_id):
        return self.driver.find_element(By.CSS_SELECTOR, f'.item[data-command="{command_id}"]')

    def checked(self, command_id):
        return "checked" in self.menu_item(command_id).get_attribute("class")

    def choose(self, menu_index, command_id):
        titles = self.driver.find_elements(By.CSS_SELECTOR, ".menu-title")
        ActionChains(self.driver).click_and_hold(titles[menu_index]).release().perform()
        self.menu_item(command_id).click()

    def assert_core_memory_is_reused(self):
        # the core's memory never shrinks: a picture opened again, a mode
        # switch, or a smaller picture must be drawn in what it already has
        path = Path(self.folder.name) / "large.png"
        with Image.open(SAMPLES / "chelsea.png") as photo:
            photo.convert("RGB").resize((1500, 1000), Image.BILINEAR).save(path, compress_level=1)
        small = Path(self.folder.name) / "small.png"
        Image.new("RGB", (300, 200), (90, 120, 150)).save(small)
        self.assertEqual(self.open_by_input(path), "drawn")
        first = self.js("return window.tracel.coreMemory()")
        self.assertGreater(first, 1500 * 1000)  # the drawing's plane at least
        for step in ["again", "mode", "smaller"]:
            with self.subTest(step=step):
                if step == "mode":
                    self.forget_state()
                    self.js("window.tracel.runCommand(window.tracel.ids.grayscale)")
                    self.assertEqual(self.wait_until_settled(), "drawn")
                else:
                    self.assertEqual(self.open_by_input(path if step == "again" else small), "drawn")
                self.assertEqual(self.js("return window.tracel.coreMemory()"), first)

    def assert_same_picture(self, got, expected):
        self.assertEqual(got.size, expected.size)
        self.assertEqual(got.getchannel("A").getextrema(), (255, 255))
        self.assertEqual(got.convert("RGB").tobytes(), expected.tobytes())


class OpeningAndDrawing(PageTest):
    def test_start_state_texts(self):
        self.assertEqual(self.driver.title, "無題 - Tracel! 1.0")
        self.assertEqual(self.status_text(), "レディ")
        titles = [t.text for t in self.driver.find_elements(By.CSS_SELECTOR, ".menu-title")]
        self.assertEqual(titles, ["ファイル(F)", "表示(V)"])

    def test_png_bmp_and_jpeg_by_input_and_by_drop_draw_what_tracel_cli_draws(self):
        # Chromium's JPEG decoder gives the sample photo the bytes ours gives.
        bmp = Path(self.folder.name) / "chelsea.bmp"
        with Image.open(SAMPLES / "chelsea.png") as photo:
            photo.convert("RGB").save(bmp)
        for path in [SAMPLES / "chelsea.png", bmp, SAMPLES / "chelsea.jpg"]:
            expected = cli_drawing(path, "mono")  # neither mode is checked at first: black and white
            for way in ["input", "drop"]:
                with self.subTest(file=path.name, way=way):
                    self.driver.get(self.url)
                    self.wait_for(lambda: self.state() == "ready")
                    if way == "input":
                        self.assertEqual(self.open_by_input(path), "drawn")
                    else:
                        self.assertEqual(self.open_by_drop(path.name, path.read_bytes()), "drawn")
                    self.assertEqual(self.driver.title, f"{path.name} - Tracel! 1.0")
                    self.assertEqual(self.status_text(), f"{expected.width}x{expected.height}")
                    self.assert_same_picture(self.shown_picture(), expected)

    def test_files_that_name_their_colours_are_drawn_from_the_colours_as_stored(self):
        # Untagged files are decoded with the browser's colour conversion (a
        # copy cheaper); a file with a profile must not be: tracel-cli never
        # converts. Each fixture is first shown to change under conversion.
        with Image.open(SAMPLES / "chelsea.png") as photo:
            photo = photo.convert("RGB")
        profile = linear_rgb_profile()
        cases = {"profile.jpg": {"quality": 95, "icc_profile": profile},
                 "profile.png": {"icc_profile": profile}}
        for name, options in cases.items():
            with self.subTest(file=name):
                path = Path(self.folder.name) / name
                photo.save(path, **options)
                converted = self.js("""
                    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
                    const read = async (options) => {
                        const bitmap = await createImageBitmap(new Blob([bytes]), options);
                        const surface = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
                        surface.drawImage(bitmap, 0, 0);
                        return surface.getImageData(0, 0, bitmap.width, bitmap.height).data;
                    };
                    const [plain, asStored] = await Promise.all([read({}), read({ colorSpaceConversion: "none" })]);
                    return plain.some((v, i) => v !== asStored[i]);
                """, base64.b64encode(path.read_bytes()).decode())
                self.assertTrue(converted, "the browser ignores the fixture's profile")
                self.assertEqual(self.open_by_input(path), "drawn")
                self.assert_same_picture(self.shown_picture(), cli_drawing(path, "mono"))

    def test_mode_commands_flip_the_checks_and_draw_again_from_the_file(self):
        path = SAMPLES / "chelsea.png"
        self.open_by_input(path)
        gray, mono = TEXTS["ids"]["grayscale"], TEXTS["ids"]["monochrome"]
        steps = [(0, gray, True, False, "gray"), (1, mono, False, True, "mono"),
                 (1, mono, True, False, "gray"), (1, gray, False, True, "mono")]
        for menu, command, gray_checked, mono_checked, mode in steps:
            with self.subTest(command=command, expect=mode):
                self.choose(1, command)
                self.wait_until_settled()
                titles = self.driver.find_elements(By.CSS_SELECTOR, ".menu-title")
                ActionChains(self.driver).click_and_hold(titles[1]).release().perform()
                self.assertEqual((self.checked(gray), self.checked(mono)), (gray_checked, mono_checked))
                ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
                self.assert_same_picture(self.shown_picture(), cli_drawing(path, mode))

    def test_pictures_with_transparency_or_a_palette_are_shown_as_decoded(self):
        colours = Image.new("RGB", (30, 20), (10, 200, 40))
        colours.paste((250, 20, 90), (0, 0, 15, 20))
        indexed = colours.convert("P", palette=Image.Palette.ADAPTIVE, colors=4)
        cases = {"palette.png": indexed, "alpha.png": colours.convert("RGBA"), "any.gif": indexed}
        for name, picture in cases.items():
            with self.subTest(file=name):
                path = Path(self.folder.name) / name
                picture.save(path)
                self.assertEqual(self.open_by_input(path), "decoded")
                self.assertEqual(self.shown_picture().convert("RGB").tobytes(), colours.tobytes())

    def test_the_scroll_range_grows_to_a_larger_picture_and_never_shrinks(self):
        def range_size():
            return self.js("const r = document.getElementById('range');"
                           "return [r.offsetWidth, r.offsetHeight];")
        self.assertEqual(range_size(), [100, 100])
        # wider or taller than the range: exactly the picture; within it: unchanged
        steps = [((80, 60), [100, 100]), ((300, 50), [300, 50]), ((120, 400), [120, 400]),
                 ((20, 20), [120, 400]), ((121, 10), [121, 10])]
        for size, expected in steps:
            with self.subTest(size=size):
                path = Path(self.folder.name) / f"{size[0]}x{size[1]}.png"
                Image.new("RGB", size, (90, 120, 150)).save(path)
                self.assertEqual(self.open_by_input(path), "drawn")
                self.assertEqual(range_size(), expected)

    def test_the_view_shows_the_part_of_the_drawing_scrolled_to_and_grows_with_the_view(self):
        path = Path(self.folder.name) / "large.png"
        with Image.open(SAMPLES / "chelsea.png") as photo:
            photo.convert("RGB").resize((1500, 1000), Image.BILINEAR).save(path, compress_level=1)
        self.assertEqual(self.open_by_input(path), "drawn")
        expected = cli_drawing(path, "mono")
        client = lambda: self.js("const v = document.getElementById('view');"
                                 "return [v.scrollWidth - v.clientWidth, v.scrollHeight - v.clientHeight,"
                                 "        v.clientWidth, v.clientHeight];")
        far_x, far_y, width, height = client()
        for x, y in [(400, 300), (far_x, far_y), (0, 0)]:
            with self.subTest(scrolled=(x, y)):
                self.js("document.getElementById('view').scrollTo(arguments[0], arguments[1])", x, y)
                self.wait_for(lambda: self.js("return document.body.dataset.view") ==
                              f"{x},{y},{min(width, 1500 - x)},{min(height, 1000 - y)}")
                self.assert_same_picture(self.shown_picture(), expected)
        with self.subTest(change="status bar hidden"):
            self.choose(1, TEXTS["ids"]["statusBar"])
            taller = client()[3]
            self.assertGreater(taller, height)
            self.wait_for(lambda: self.js("return document.body.dataset.view") == f"0,0,{width},{taller}")
            self.assert_same_picture(self.shown_picture(), expected)

    def test_the_threaded_cores_memory_is_reused(self):
        self.assert_core_memory_is_reused()

    def test_a_menu_item_shows_its_prompt_and_closing_shows_idle(self):
        titles = self.driver.find_elements(By.CSS_SELECTOR, ".menu-title")
        ActionChains(self.driver).click_and_hold(titles[0]).release().perform()
        ActionChains(self.driver).move_to_element(self.menu_item(TEXTS["ids"]["open"])).perform()
        self.assertEqual(self.status_text(), "既存のファイルを開く")
        ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        self.assertEqual(self.status_text(), "レディ")

    def test_files_that_are_no_pictures_give_the_window_messages(self):
        cases = [("empty.png", b"", REASONS["17"]),
                 ("notes.png", b"just some text, no picture\n", REASONS["13"]),
                 ("cut.png", (SAMPLES / "chelsea.png").read_bytes()[:60], REASONS["14"]),
                 ("huge.png", OVER_THE_PIXEL_LIMIT, REASONS["15"])]
        for name, data, reason in cases:
            with self.subTest(file=name):
                path = Path(self.folder.name) / name
                path.write_bytes(data)
                self.assertEqual(self.open_by_input(path), "failed")
                self.assertEqual(self.message_text(),
                                 "\n".join([TEXTS["window"]["openFailed"], name, reason]))
                self.close_message()
                self.assertEqual(self.status_text(), "0x0")
                self.assertEqual(self.driver.title, f"{name} - Tracel! 1.0")
                self.assertEqual(self.js("return document.getElementById('picture').width"), 0)

    def test_ctrl_o_opens_the_file_chooser_with_the_window_filter(self):
        self.js("""
            window.chooserOpened = false;
            document.getElementById("open-input").addEventListener("click", (e) => {
                window.chooserOpened = true;
                e.preventDefault();
            });
        """)
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("o").key_up(Keys.CONTROL).perform()
        self.assertTrue(self.js("return window.chooserOpened"))
        self.assertEqual(self.driver.find_element(By.ID, "open-input").get_attribute("accept"),
                         ".jpg,.jpeg,.png,.gif,.bmp")

    def test_ctrl_s_saves_the_drawing_under_the_sketch_name(self):
        path = SAMPLES / "chelsea.png"
        self.open_by_input(path)
        expected = cli_drawing(path, "mono")
        for chosen in ["sketch_chelsea.png", "sketch_chelsea.BMP", "sketch_chelsea.gif", "sketch_chelsea.tif"]:
            with self.subTest(chosen=chosen):
                self.js("""
                    window.saved = null;
                    window.showSaveFilePicker = async (options) => {
                        window.suggested = options.suggestedName;
                        return { name: arguments[0], createWritable: async () => {
                            const parts = [];
                            return { write: async (blob) => parts.push(blob),
                                     close: async () => {
                                         const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
                                         let text = "";
                                         for (let i = 0; i < bytes.length; i += 32768)
                                             text += String.fromCharCode(...bytes.subarray(i, i + 32768));
                                         window.saved = btoa(text);
                                     } };
                        } };
                    };
                """, chosen)
                ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("s").key_up(Keys.CONTROL).perform()
                self.wait_for(lambda: self.js("return window.saved !== null"))
                self.assertEqual(self.js("return window.suggested"), "sketch_chelsea.png")
                with Image.open(io.BytesIO(base64.b64decode(self.js("return window.saved")))) as saved:
                    self.assertEqual(saved.convert("RGB").tobytes(), expected.tobytes())

    def test_a_name_of_no_known_format_fails_the_save(self):
        self.open_by_input(SAMPLES / "chelsea.png")
        self.js("""window.showSaveFilePicker = async () => ({ name: "drawing.txt",
                     createWritable: async () => { throw new Error("not to be written"); } });""")
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("s").key_up(Keys.CONTROL).perform()
        self.assertEqual(self.message_text(), "保存に失敗しました。")


class TheFileMenusOtherCommands(PageTest):
    def test_without_a_save_picker_the_drawing_is_downloaded_under_the_sketch_name(self):
        downloads = Path(self.folder.name) / "downloads"
        downloads.mkdir()
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": str(downloads)})
        bmp = Path(self.folder.name) / "chelsea.bmp"
        with Image.open(SAMPLES / "chelsea.png") as photo:
            photo.convert("RGB").save(bmp)
        for source, format in [(SAMPLES / "chelsea.png", "PNG"), (bmp, "BMP")]:
            with self.subTest(source=source.name):
                self.driver.get(self.url)
                self.wait_for(lambda: self.state() == "ready")
                self.js("window.showSaveFilePicker = undefined")  # as in browsers without one
                self.open_by_input(source)
                ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("s").key_up(Keys.CONTROL).perform()
                saved = downloads / f"sketch_{source.name}"
                self.wait_for(lambda: saved.exists() and not list(downloads.glob("*.crdownload")))
                with Image.open(saved) as picture:
                    self.assertEqual(picture.format, format)
                    self.assertEqual(picture.convert("RGB").tobytes(),
                                     cli_drawing(source, "mono").tobytes())
                self.assertFalse(self.js("return document.getElementById('message').open"))

    def test_the_about_box_shows_template_100_and_its_ok_button_ends_it(self):
        about = TEXTS["about"]
        for opening in ["first", "again"]:
            with self.subTest(opening=opening):
                # reached by its command, as in the window: no menu item or key has it
                self.js("window.tracel.runCommand(window.tracel.ids.about)")
                self.assertTrue(self.js("return document.getElementById('about').open"))
                self.assertEqual(self.js("return document.getElementById('about').dataset.caption"),
                                 about["caption"])
                texts = [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "#about .control.text")]
                self.assertEqual(texts, [c["text"] for c in about["controls"] if c["kind"] == "text"])
                self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#about img.icon")), 1)
                self.driver.find_element(By.CSS_SELECTOR, "#about button").click()
                self.wait_for(lambda: not self.js("return document.getElementById('about').open"))
                self.assertEqual(self.driver.title, "無題 - Tracel! 1.0")

    def test_exit_returns_the_page_to_its_start_state(self):
        path = SAMPLES / "chelsea.png"
        self.open_by_input(path)
        self.choose(1, TEXTS["ids"]["grayscale"])
        self.wait_until_settled()
        self.choose(1, TEXTS["ids"]["statusBar"])
        self.choose(0, TEXTS["ids"]["exit"])
        self.assertEqual(self.driver.title, "無題 - Tracel! 1.0")
        self.assertTrue(self.driver.find_element(By.ID, "statusbar").is_displayed())
        self.assertEqual(self.status_text(), "レディ")
        self.assertEqual(self.js("const c = document.getElementById('picture'); return [c.width, c.height]"),
                         [0, 0])
        self.assertEqual(self.js("const r = document.getElementById('range');"
                                 "return [r.offsetWidth, r.offsetHeight];"), [100, 100])
        titles = self.driver.find_elements(By.CSS_SELECTOR, ".menu-title")
        ActionChains(self.driver).click_and_hold(titles[1]).release().perform()
        self.assertEqual((self.checked(TEXTS["ids"]["grayscale"]), self.checked(TEXTS["ids"]["monochrome"])),
                         (False, False))
        ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        # nothing to save, as at the start; the next picture is drawn in the start's mode
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("s").key_up(Keys.CONTROL).perform()
        self.assertEqual(self.message_text(), "保存に失敗しました。")
        self.close_message()
        self.assertEqual(self.open_by_input(path), "drawn")
        self.assert_same_picture(self.shown_picture(), cli_drawing(path, "mono"))


class WithoutIsolation(PageTest):
    isolated = False

    def test_draws_the_same_without_cross_origin_isolation(self):
        self.assertFalse(self.js("return self.crossOriginIsolated"))
        path = SAMPLES / "chelsea.png"
        self.assertEqual(self.open_by_input(path), "drawn")
        self.assertEqual(self.js("return document.body.dataset.threads"), "false")
        self.assert_same_picture(self.shown_picture(), cli_drawing(path, "mono"))

    def test_the_one_thread_cores_memory_is_reused(self):
        self.assert_core_memory_is_reused()


class WithoutTheServer(PageTest):
    def test_the_page_opens_and_draws_again_once_its_server_is_gone(self):
        self.js("return navigator.serviceWorker.ready")
        self.wait_for(lambda: self.js("return navigator.serviceWorker.controller !== null"))
        self.server.terminate()
        self.server.wait()
        self.driver.get(self.url)
        self.wait_for(lambda: self.state() == "ready")
        path = SAMPLES / "chelsea.png"
        self.assertEqual(self.open_by_input(path), "drawn")
        self.assert_same_picture(self.shown_picture(), cli_drawing(path, "mono"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        if cls.server.poll() is None:
            cls.server.terminate()
            cls.server.wait()


class WithIsolation(PageTest):
    def test_the_isolated_page_draws_with_the_threads_build_what_tracel_cli_draws(self):
        self.assertTrue(self.js("return self.crossOriginIsolated"))
        # tall enough for many bands, so that the pool's threads share them
        path = Path(self.folder.name) / "tall.png"
        with Image.open(SAMPLES / "chelsea.png") as photo:
            photo.convert("RGB").resize((1200, 2400), Image.BILINEAR).save(path)
        for mode in ["mono", "gray"]:
            with self.subTest(mode=mode):
                if mode == "gray":
                    self.choose(1, TEXTS["ids"]["grayscale"])
                else:
                    self.assertEqual(self.open_by_input(path), "drawn")
                self.assertEqual(self.wait_until_settled(), "drawn")
                self.assertEqual(self.js("return document.body.dataset.threads"), "true")
                self.assert_same_picture(self.shown_picture(), cli_drawing(path, mode))


if __name__ == "__main__":
    unittest.main()
