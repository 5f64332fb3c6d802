"""Headless Chromium driven through its WebDriver (Debian's chromium,
chromium-driver and python3-selenium), for the page's tests and
measurements: found on the PATH or where VLAKNA_CHROMIUM and
VLAKNA_CHROMEDRIVER say, started with a profile of its own and none of the
background connections Chromium makes by itself, and with its console and
network log kept so that a test can read them."""

import json
import os
import shutil
import tempfile
from contextlib import contextmanager
from typing import Optional

from tools.command_line import Refusal

NAMES = ("chromium", "chromium-browser", "google-chrome")


def chromium() -> Optional[str]:
    found = os.environ.get("VLAKNA_CHROMIUM") or next(filter(None, map(shutil.which, NAMES)), None)
    return found if found and os.access(found, os.X_OK) else None


def chromedriver() -> Optional[str]:
    found = os.environ.get("VLAKNA_CHROMEDRIVER") or shutil.which("chromedriver")
    return found if found and os.access(found, os.X_OK) else None


def missing() -> str:
    """What is missing for a browser, or "" when it can start."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium"
    if chromium() is None:
        return "chromium (or VLAKNA_CHROMIUM)"
    if chromedriver() is None:
        return "chromium-driver (or VLAKNA_CHROMEDRIVER)"
    return ""


@contextmanager
def browser(javascript: bool = True, width: int = 1280, height: int = 900):
    """A headless Chromium; with `javascript` off, pages run no script."""
    lacking, binary, driver_path = missing(), chromium(), chromedriver()
    if lacking or binary is None or driver_path is None:
        raise Refusal(f"a browser needs {lacking}: bash tools/install.sh page-checks")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    with tempfile.TemporaryDirectory(prefix="vlakna-chromium-") as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = binary
        for flag in (
            "--headless=new",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-default-apps",
            "--disable-extensions",
            f"--user-data-dir={profile}",
            f"--window-size={width},{height}",
            "--force-device-scale-factor=1",
        ):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox will not start as root
        if not javascript:
            options.add_experimental_option(
                "prefs", {"profile.managed_default_content_settings.javascript": 2}
            )
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        driver = webdriver.Chrome(
            service=Service(executable_path=driver_path, log_output=os.devnull), options=options
        )
        try:
            yield driver
        finally:
            driver.quit()


def requests(driver, page: str) -> list:
    """The URLs of every request made by the document at `page` (its own
    load among them) since the log was last read; what the browser's own
    pages load is left out."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        params = message.get("params", {})
        if (
            message.get("method") == "Network.requestWillBeSent"
            and params.get("documentURL") == page
        ):
            urls.append(params["request"]["url"])
    return urls


def console_errors(driver) -> list:
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def wait_for_charts(driver, seconds: float = 20) -> float:
    """Waits until every chart that draws at load has drawn; returns when
    that was, in milliseconds from the start of the page's load."""
    from selenium.webdriver.support.ui import WebDriverWait

    WebDriverWait(driver, seconds).until(
        lambda d: d.execute_script("return document.documentElement.dataset.charts === 'drawn'")
    )
    return driver.execute_script("return window.vlaknaDrawnAt")


def screenshot(driver, element, path) -> None:
    """A picture of the whole element, also where it reaches beyond the
    window (WebDriver's own element screenshot stops at the window's edge)."""
    import base64

    box = driver.execute_script(
        "const r = arguments[0].getBoundingClientRect();"
        "return [r.left + scrollX, r.top + scrollY, r.width, r.height];",
        element,
    )
    left, top, width, height = box
    shot = driver.execute_cdp_cmd(
        "Page.captureScreenshot",
        {
            "format": "png",
            "captureBeyondViewport": True,
            "clip": {"x": left, "y": top, "width": width, "height": height, "scale": 1},
        },
    )
    with open(path, "wb") as file:
        file.write(base64.b64decode(shot["data"]))
