"""注册帐号 (/register) and 找回密码 (/findpwd), the sign-in dialog's links, in
headless Chromium: where the operator keeps sign-up closed the page says how
accounts are given; where it is open (serve --open-sign-up) it names what a
new account gets, checks what is typed, and opens an account that signs in."""
import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolefixture import Server, browser, wait_for  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402


class AccountPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = browser()
        cls.addClassCleanup(cls.driver.quit)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def shown(self, css):
        return wait_for(lambda: self.find(css).is_displayed(), what=css)

    def test_closed(self):
        server = Server()
        self.addCleanup(server.stop)
        self.driver.get(server.base + "/register")
        self.shown("#closed")
        self.assertTrue(self.driver.current_url.endswith("/register/"))
        self.assertIn("utoserver add-account", self.find("#closed").text)
        self.assertFalse(self.find("#open").is_displayed())
        self.find("#closed a[href='/findpwd/']").click()
        wait_for(lambda: "找回密码" in self.driver.title, what="the password page")
        self.assertIn("utoserver set-password", self.find("main").text)
        self.driver.get(server.base + "/findpwd")
        self.assertIn("utoserver set-password", self.find("main").text)

    def test_open(self):
        server = Server(["--open-sign-up", "--sign-up-quota", str(5 << 30), "--sign-up-product", "3000=50"])
        self.addCleanup(server.stop)
        self.driver.get(server.base + "/register")
        self.shown("#open")
        self.assertEqual([li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#terms li")],
                         ["存储空间 5.00 GB", "点数 50"])

        def submit(name, password, again):
            for field, value in (("#name", name), ("#password", password), ("#again", again)):
                self.find(field).clear()
                self.find(field).send_keys(value)
            self.find("#sign-up-button").click()

        # Refused on the page, before anything is sent.
        for entry, reason in ((("x", "long enough", "long enough"), "2 到 32"),
                              (("a b", "long enough", "long enough"), "只能包含"),
                              (("新学员", "short", "short"), "至少 8"),
                              (("新学员", "long enough", "long enouhg"), "不一致")):
            submit(*entry)
            wait_for(lambda: reason in self.find("#error").text, what=reason)
        submit("新学员", "long enough", "long enough")
        self.shown("#done")
        self.assertEqual(self.find("#done-name").text, "新学员")
        # The account signs in with the password typed, as the program does.
        status, reply = server.call("/api/login", {"account": "新学员",
                                                   "password": hashlib.md5(b"long enough").hexdigest()}, token="")
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply["data"]["result"]["uploadCfg"]["flow_allspace"], 5 << 30)
        # Refused by the server: the name is taken now.
        self.driver.get(server.base + "/register/")
        self.shown("#open")
        submit("新学员", "long enough", "long enough")
        wait_for(lambda: "用户名已被使用" in self.find("#error").text, what="the name taken")


if __name__ == "__main__":
    unittest.main()
