"""Headless Chromium for the page tests: Debian's browser and driver, never one fetched."""

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def add_chromium_arguments(parser):
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")


def open_chromium(test, args, width, height, fixed_viewport=False):
    """A headless Chromium quit when `test` ends, its window `width` x `height`, keeping the
    page's console messages (driver.get_log("browser")). With `fixed_viewport` the page itself is
    drawn at exactly that size, as on a screen of it."""
    options = webdriver.ChromeOptions()
    options.binary_location = args.chromium
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 f"--window-size={width},{height}", "--no-first-run", "--disable-extensions"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=args.chromedriver),
                              options=options)
    test.addCleanup(driver.quit)
    if fixed_viewport:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    return driver
