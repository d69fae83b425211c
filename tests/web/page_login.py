#!/usr/bin/python3
"""The status page in headless Chromium, driven through Selenium and
chromedriver as a person would use it: log in, see the units, (as an
operator) change the temperature set point and see the next round show
it, log out, and be refused after. Prints what it did; exits 1 at the
first thing that is not as it should be."""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as seen
from selenium.webdriver.support.ui import WebDriverWait


def main():
    base, name, password, role, unit = sys.argv[1:6]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1240,1560"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    wait = WebDriverWait(driver, 30)
    try:
        driver.get(base + "/")
        wait.until(seen.url_contains("/login"))
        print("sent to the form")
        driver.find_element(By.ID, "name").send_keys(name)
        driver.find_element(By.ID, "password").send_keys(password)
        driver.find_element(By.ID, "login").click()
        wait.until(seen.presence_of_element_located((By.ID, "unit-" + unit)))
        print("logged in: the units are shown")
        wait.until(seen.text_to_be_present_in_element((By.ID, "session"), name))
        controls = driver.find_elements(By.CSS_SELECTOR, "#unit-" + unit + " .controls")
        if role == "viewer":
            if controls:
                raise SystemExit("a viewer was shown controls")
            print("a viewer has no controls")
        else:
            box = wait.until(seen.presence_of_element_located((By.ID, "set-temp-" + unit)))
            box.clear()
            box.send_keys("27.3")
            driver.find_element(By.ID, "send-set-temp-" + unit).click()
            wait.until(seen.text_to_be_present_in_element((By.ID, "result-" + unit), "已执行 ran"))
            print("the command ran: " + driver.find_element(By.ID, "result-" + unit).text)
            row = "#unit-" + unit + " tr[data-key='temperature_set_point'] td.value"
            wait.until(seen.text_to_be_present_in_element((By.CSS_SELECTOR, row), "27.3"))
            print("the next round shows the set point: " + driver.find_element(By.CSS_SELECTOR, row).text)
            pulse = driver.find_element(By.CSS_SELECTOR, "#unit-" + unit + " button.pulse")
            label = pulse.text
            pulse.click()
            wait.until(seen.text_to_be_present_in_element((By.ID, "result-" + unit), "已执行 ran: pulse"))
            print("the coil's button '" + label + "' ran: " + driver.find_element(By.ID, "result-" + unit).text)
        driver.find_element(By.ID, "logout").click()
        wait.until(seen.url_contains("/login"))
        print("logged out")
        driver.get(base + "/api/units")
        body = driver.find_element(By.TAG_NAME, "body").text
        if "log in" not in body:
            raise SystemExit("after the logout /api/units answered: " + body[:200])
        print("refused after the logout")
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
