#!/usr/bin/env python3
"""The gateway's status page in headless Chromium, driven by Selenium.

Run by test_gateway_page, which owns korvel-sim and korvel-gateway. Against an https:// URL it
trusts the key named by --spki and checks the page over TLS: it loads, signs in, goes live over
wss:// and its cookie is Secure, and plain HTTP to that port gets no page. This script asks it for a
control line at a bus's simulator ("do BUS LINE"), for a simulator's or the gateway's stop and
start ("do stop|start BUS|gateway") or for a restart with a new token ("do retoken gateway"), one
line each, and reads the answer line from its standard input. It prints "step: ..." as it goes
and "passed" at the end; any failed check ends it with "FAIL: ..." and status 1.
"""

import argparse
import shutil
import signal
import socket
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.expected_conditions import staleness_of
from selenium.webdriver.support.ui import WebDriverWait


class Failed(Exception):
    pass


def say(line):
    print(line, flush=True)


def ask(first, second):
    """One request to the harness; its answer."""
    say("do %s %s" % (first, second))
    answer = sys.stdin.readline()
    if not answer:
        raise Failed("the harness went away while asked: %s %s" % (first, second))
    return answer.strip()


def check(condition, what):
    if not condition:
        raise Failed(what)


def wait(driver, seconds, condition, what):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.02).until(condition)
    except TimeoutException:
        raise Failed("%s (not within %.1f s)" % (what, seconds)) from None


def browser(program, driver_path, profile, spki):
    options = webdriver.ChromeOptions()
    options.binary_location = program
    options.add_argument("--headless=new")
    options.add_argument("--no-sandbox")  # root in CI; the sandbox needs a user namespace
    options.add_argument("--disable-dev-shm-usage")
    options.add_argument("--disable-gpu")
    options.add_argument("--user-data-dir=" + profile)
    options.add_argument("--window-size=1000,800")
    if spki:
        # Only the test's own key is trusted; any other certificate error still fails.
        options.add_argument("--ignore-certificate-errors-spki-list=" + spki)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver_path), options=options)


def http_status(driver, path):
    """The status the server answers the browser's own request for path."""
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0], {credentials: 'same-origin', cache: 'no-store'})"
        "  .then(r => done(r.status), e => done('error: ' + e));", path)


def live_socket(driver):
    """What a WebSocket to /live gets first: 'message: ...' or 'closed'."""
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';"
        "const s = new WebSocket(scheme + location.host + '/live');"
        "s.onmessage = m => { done('message: ' + String(m.data).slice(0, 80)); s.close(); };"
        "s.onclose = () => done('closed');")


def login(driver, url, token):
    """Sends token through the form at /login and waits for the page that answers it."""
    driver.delete_all_cookies()
    driver.get(url + "/login")
    field = wait(driver, 5, lambda d: d.find_element(By.NAME, "token"), "a token field at /login")
    field.send_keys(token)
    field.submit()
    wait(driver, 5, staleness_of(field), "an answer to the login form")
    wait(driver, 5, lambda d: d.execute_script("return document.readyState") == "complete",
         "the answer to the login form loaded")


def bus_rows(driver):
    """{bus: {address: state text}} as the page shows it."""
    return driver.execute_script(
        "const out = {};"
        "for (const row of document.querySelectorAll('#buses tbody tr')) {"
        "  const bus = row.dataset.bus;"
        "  out[bus] = out[bus] || {};"
        "  out[bus][row.dataset.address] ="
        "      row.querySelector('[data-field=state]').textContent.trim();"
        "}"
        "return out;")


def cell(driver, bus, address, field):
    return driver.execute_script(
        "const row = document.querySelector("
        "  '#buses tr[data-bus=\"' + arguments[0] + '\"][data-address=\"' + arguments[1] + '\"]');"
        "return row ? row.querySelector('[data-field=' + arguments[2] + ']').textContent : '';",
        bus, str(address), field)


def text_of(driver, css):
    """The shown text of the first element css selects, '' when there is none. Read in one call:
    the page rebuilds its bus sections on every status, so an element found by one call may be
    gone by the next."""
    return driver.execute_script(
        "const e = document.querySelector(arguments[0]); return e ? e.innerText : '';", css)


def wait_for_words(driver, seconds, css, words, what):
    """Waits until the element css selects shows words; a failure says what it showed instead."""
    try:
        wait(driver, seconds, lambda d: words in text_of(d, css), "%s showing %r" % (what, words))
    except Failed as e:
        raise Failed("%s; it shows %r" % (e, text_of(driver, css))) from None


def first_event(driver):
    return driver.execute_script(
        "const e = document.querySelector('#events li');"
        "return e ? [e.querySelector('.where').textContent, e.querySelector('.kind').textContent,"
        "            e.querySelector('.body').textContent] : null;")


def states_are(expected):
    """A wait condition: every terminal of `expected` ({bus: {address: word}}) shows its word."""
    def condition(driver):
        shown = bus_rows(driver)
        for bus, terminals in expected.items():
            for address, word in terminals.items():
                if word not in shown.get(bus, {}).get(str(address), ""):
                    return False
        return True
    return condition


def wrong_token_sees_nothing(driver, url, token, buses):
    wrong = token[:-1] + ("x" if token[-1] != "x" else "y")
    login(driver, url, wrong)
    driver.get(url + "/")
    text = driver.find_element(By.TAG_NAME, "body").text
    html = driver.page_source
    for bus, addresses in buses.items():
        check(bus not in html, "a wrong token sees bus %s in the page" % bus)
        for address in addresses:
            check(str(address) not in text, "a wrong token sees terminal %s" % address)
    check(not driver.find_elements(By.CSS_SELECTOR, "section.bus"), "bus sections without a token")
    check(driver.find_elements(By.CSS_SELECTOR, "a[href$='login']"),
          "the refused page links to /login")
    for path in ("/", "/api/status", "/metrics", "/healthz"):
        status = http_status(driver, path)
        check(status == 401, "%s with a wrong token answered %s, not 401" % (path, status))
    answer = live_socket(driver)
    check(answer == "closed", "/live with a wrong token gave %s" % answer)
    driver.delete_all_cookies()
    status = http_status(driver, "/api/status")
    check(status == 401, "/api/status without a token answered %s, not 401" % status)
    say("step: a wrong token sees nothing (401 on /, /api/status, /metrics, /healthz; /live closed)")


def shows_every_bus(driver, url, token, buses):
    login(driver, url, token)
    check(driver.current_url.rstrip("/") == url, "login went to %s, not /" % driver.current_url)
    everyone_online = {bus: {a: "online" for a in addresses} for bus, addresses in buses.items()}
    wait(driver, 15, states_are(everyone_online), "every terminal online on the page")
    shown = bus_rows(driver)
    check(sorted(shown) == sorted(buses), "buses shown %s, not %s" % (sorted(shown), sorted(buses)))
    for bus, addresses in buses.items():
        check(sorted(shown[bus]) == sorted(str(a) for a in addresses),
              "terminals of %s shown %s" % (bus, sorted(shown[bus])))
    # Each clock is read as its terminal comes online; the simulator's run on the host's time.
    wait(driver, 15, lambda d: all(cell(d, bus, a, "clock").endswith(" s ok")
                                   for bus, addresses in buses.items() for a in addresses),
         "every terminal's clock read and shown right")
    state = driver.find_element(By.ID, "connection").get_attribute("data-state")
    check(state == "live", "the connection line says %s" % state)
    outside = driver.execute_script(
        "return performance.getEntriesByType('resource').map(r => r.name)"
        "    .filter(n => !n.startsWith(location.origin));")
    check(not outside, "the page loaded outside files: %s" % outside)
    refused = [e["message"] for e in driver.get_log("browser")
               if "Content Security Policy" in e["message"]]
    check(not refused, "the page breaks its own security policy: %s" % refused)
    say("step: %d buses and their terminals online, their clocks read, no outside file"
        % len(buses))


def events_arrive_live(driver, buses):
    driver.execute_script("window.korvelMarker = 'not reloaded';")
    names = sorted(buses)
    cases = [  # (bus, address, control line, kind, body)
        (names[1], buses[names[1]][-1], "card 6ACB68E6", "card", "6ACB68E6"),
        (names[0], buses[names[0]][0], "key 4711", "keypad", "4711"),
    ]
    for bus, address, line, kind, body in cases:
        answer = ask(bus, "@%d %s" % (address, line))
        check(answer == "ok", "the simulator answered %r to %r" % (answer, line))
        shown_at = time.monotonic()
        wait(driver, 1.0, lambda d: first_event(d) == ["%s/%s" % (bus, address), kind, body],
             "the %s %s at %s/%s as the newest event" % (kind, body, bus, address))
        took = time.monotonic() - shown_at
        check(body in cell(driver, bus, address, "event"),
              "the last event of %s/%s is %r" % (bus, address, cell(driver, bus, address, "event")))
        say("step: %s %s at %s/%s on the page after %.0f ms" % (kind, body, bus, address,
                                                               took * 1000))
    # The card's log record follows as the terminal's last record.
    bus, address = cases[0][0], cases[0][1]
    wait(driver, 5, lambda d: "6ACB68E6" in cell(d, bus, address, "record"),
         "the card's log record as the last record of %s/%s" % (bus, address))
    check(driver.execute_script("return window.korvelMarker") == "not reloaded",
          "the page was reloaded")
    say("step: the card's log record shown; the page was not reloaded")


def lists_shown_live(driver, url, token, buses):
    """The list summaries of a terminal in its row, changed over the socket without a reload.
    The harness feeds the gateway's status itself ("do lists applying|done")."""
    login(driver, url, token)
    bus = sorted(buses)[0]
    first, other = buses[bus][0], buses[bus][1]
    driver.execute_script("window.korvelMarker = 'not reloaded';")
    for step, cards, meals in [
            ("applying", "cards: 9\u00a0990 held \u00b7 10 lacking \u00b7 applying \u00b7 "
             "3 refused", "meals: 12 held \u00b7 0 lacking \u00b7 done \u00b7 count 12"),
            ("done", "cards: 10\u00a0000 held \u00b7 0 lacking \u00b7 done \u00b7 "
             "count 10\u00a0000", "meals: 12 held \u00b7 0 lacking \u00b7 done \u00b7 count 12")]:
        answer = ask("lists", step)
        check(answer == "ok", "the harness answered %r to lists %s" % (answer, step))
        for words in (cards, meals):
            try:
                wait(driver, 5, lambda d: words in cell(d, bus, first, "lists"),
                     "%s/%s's lists showing %r" % (bus, first, words))
            except Failed as e:
                raise Failed("%s; it shows %r" % (e, cell(driver, bus, first, "lists"))) from None
    check(cell(driver, bus, other, "lists") == "\u2013",
          "a terminal without lists shows %r" % cell(driver, bus, other, "lists"))
    title = driver.execute_script(
        "return document.querySelector('#buses tr[data-bus=\"' + arguments[0] + '\"]"
        "[data-address=\"' + arguments[1] + '\"] [data-list=cards]').title;", bus, str(first))
    check("cards.csv" in title and "applied " in title,
          "the cards line's title is %r, not its source and time" % title)
    check(driver.execute_script("return window.korvelMarker") == "not reloaded",
          "the page was reloaded")
    say("step: the cards and meals of %s/%s shown, then changed without a reload" % (bus, first))


def record_is_text(driver, buses):
    """A terminal's record holding markup is shown as its characters, never run."""
    bus = sorted(buses)[0]
    address = buses[bus][-1]
    hostile = "<img src=x onerror=window.korvelHit=1>"
    check(ask(bus, "@%d log %s" % (address, hostile)) == "ok", "the simulator took the record")
    wait(driver, 5, lambda d: hostile in cell(d, bus, address, "record"),
         "the record %s as text at %s/%s" % (hostile, bus, address))
    check(not driver.find_elements(By.CSS_SELECTOR, "#buses img, #events img"),
          "the record became an element")
    check(driver.execute_script("return window.korvelHit === undefined"), "the record's script ran")
    say("step: a record holding markup is shown as text")


def offline_after_fault(driver, buses, screenshot):
    names = sorted(buses)
    quiet, other = names[1], names[0]
    check(ask(quiet, "fault prob silence 1") == "ok", "the simulator took the fault")
    expected = {quiet: {a: "offline" for a in buses[quiet]},
                other: {a: "online" for a in buses[other]}}
    wait(driver, 15, states_are(expected), "the terminals of %s offline, %s online" % (quiet, other))
    say("step: the terminals of %s turned offline, those of %s stayed online" % (quiet, other))
    if screenshot:
        height = driver.execute_script("return document.documentElement.scrollHeight")
        driver.set_window_size(1000, min(max(height + 140, 600), 1400))
        check(driver.save_screenshot(screenshot), "the screenshot could not be saved")
        driver.set_window_size(1000, 800)
        say("step: screenshot %s" % screenshot)
    check(ask(quiet, "fault prob silence 0") == "ok", "the simulator ended the fault")
    everyone_online = {bus: {a: "online" for a in addresses} for bus, addresses in buses.items()}
    wait(driver, 15, states_are(everyone_online), "the terminals of %s back online" % quiet)
    say("step: the terminals of %s back online" % quiet)


def fits_a_phone(driver):
    # A headless window has a least width; the phone's screen is emulated instead.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
    try:
        wait(driver, 5, lambda d: d.execute_script("return window.innerWidth") == 390,
             "a 390 px wide screen")
        overflow = driver.execute_script(
            "return document.documentElement.scrollWidth - window.innerWidth")
        check(overflow <= 0, "the page is %d px wider than a phone's screen" % overflow)
        column = driver.execute_script(
            "const cells = document.querySelectorAll('#buses tbody tr:first-child td');"
            "return Array.from(cells).every(c => c.getBoundingClientRect().left"
            "                                    === cells[0].getBoundingClientRect().left);")
        check(column, "on a phone a terminal's fields are not one under the other")
    finally:
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    say("step: one column on a 390 px wide screen, nothing wider than it")


def reconnects(driver, buses):
    check(ask("stop", "gateway") == "ok", "the harness stopped the gateway")
    wait(driver, 10, lambda d: d.find_element(By.ID, "connection").get_attribute("data-state")
         == "disconnected", "the page says it is disconnected")
    check("disconnected" in driver.find_element(By.ID, "connection").text,
          "the disconnected state is said in words")
    say("step: the gateway stopped: the page says it is disconnected")
    check(ask("start", "gateway") == "ok", "the harness started the gateway again")
    wait(driver, 40, lambda d: d.find_element(By.ID, "connection").get_attribute("data-state")
         == "live", "the page live again after the gateway's restart")
    everyone_online = {bus: {a: "online" for a in addresses} for bus, addresses in buses.items()}
    wait(driver, 15, states_are(everyone_online), "every terminal online after the restart")
    check(driver.execute_script("return window.korvelMarker") == "not reloaded",
          "the page was reloaded to reconnect")
    say("step: the gateway back: the page live again without a reload")


def port_lost(driver, buses):
    names = sorted(buses)
    lost, other = names[0], names[1]
    check(ask("stop", lost) == "ok", "the harness stopped the simulator of %s" % lost)
    expected = {lost: {a: "offline" for a in buses[lost]},
                other: {a: "online" for a in buses[other]}}
    wait(driver, 15, states_are(expected), "the terminals of %s offline after its port went" % lost)
    heading = "section.bus[data-bus='%s'] h3" % lost
    wait_for_words(driver, 5, heading, "port closed", "the heading of %s" % lost)
    say("step: the port of %s closed: said in its heading, its terminals offline" % lost)
    check(ask("start", lost) == "ok", "the harness started the simulator of %s again" % lost)
    everyone_online = {bus: {a: "online" for a in addresses} for bus, addresses in buses.items()}
    wait(driver, 15, states_are(everyone_online), "the terminals of %s back online" % lost)
    wait_for_words(driver, 5, heading, "port open", "the heading of %s" % lost)
    say("step: the port of %s open again" % lost)


def new_token_asks_again(driver):
    """A gateway restarted with another token: the open page goes to the sign-in form."""
    check(ask("retoken", "gateway") == "ok", "the harness restarted the gateway with a new token")
    wait(driver, 40, lambda d: d.current_url.endswith("/login")
         and d.find_elements(By.NAME, "token"), "the page at the sign-in form")
    say("step: a new token: the page went to /login")


def served_over_tls(driver, url):
    """The page came over https, its live feed over wss, and the login cookie is Secure."""
    check(driver.execute_script("return location.protocol") == "https:", "the page is not https")
    # An https page may open no ws:// socket: live means the feed came over wss://.
    state = driver.find_element(By.ID, "connection").get_attribute("data-state")
    check(state == "live", "the connection line says %s over TLS" % state)
    answer = live_socket(driver)
    check(answer.startswith("message: "), "a wss:// socket to /live gave %s" % answer)
    cookies = {c["name"]: c for c in driver.get_cookies()}
    check("korvel_token" in cookies, "no korvel_token cookie after the login")
    check(cookies["korvel_token"].get("secure"), "the korvel_token cookie is not Secure")
    check(cookies["korvel_token"].get("httpOnly"), "the korvel_token cookie is not HttpOnly")
    say("step: over TLS: an https page live over wss, its cookie Secure and HttpOnly")


def plain_http_refused(driver, url, buses):
    """Plain HTTP to the TLS port: no HTTP answer, no page."""
    host, port = url.split("://", 1)[1].split(":")
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: %s:%s\r\n\r\n" % (host.encode(), port.encode()))
        answer = b""
        try:
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    check(not answer.startswith(b"HTTP/"), "plain HTTP was answered: %r" % answer[:40])
    driver.get("http://%s:%s/" % (host, port))
    html = driver.page_source
    check(not driver.find_elements(By.CSS_SELECTOR, "section.bus"),
          "plain HTTP showed the bus sections")
    for bus in buses:
        check(bus not in html, "plain HTTP showed bus %s" % bus)
    say("step: plain HTTP to the TLS port gets no HTTP answer and no page")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True, help="http://127.0.0.1:PORT")
    parser.add_argument("--token-file", required=True)
    parser.add_argument("--browser", required=True, help="the chromium program")
    parser.add_argument("--driver", required=True, help="the chromedriver program")
    parser.add_argument("--bus", action="append", required=True, help="NAME=ADDR,ADDR (two)")
    parser.add_argument("--screenshot", help="save a PNG of the page here")
    parser.add_argument("--lists", action="store_true",
                        help="only the list summaries, fed by the harness (do lists STEP)")
    parser.add_argument("--spki", help="with an https URL: the base64 SHA-256 of the server's "
                        "public key, the one key the browser trusts")
    args = parser.parse_args()
    with open(args.token_file, encoding="utf-8") as f:
        token = f.readline().strip()
    buses = {}
    for given in args.bus:
        name, addresses = given.split("=", 1)
        buses[name] = [int(a) for a in addresses.split(",")]
    url = args.url.rstrip("/")
    # SIGTERM from the harness still closes the browser and chromedriver on the way out.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit("FAIL: stopped by SIGTERM"))
    profile = tempfile.mkdtemp(prefix="korvel-page-")
    driver = None
    try:
        driver = browser(args.browser, args.driver, profile, args.spki)
        driver.set_script_timeout(10)
        if args.lists:
            lists_shown_live(driver, url, token, buses)
            say("passed")
            return 0
        if url.startswith("https://"):
            wrong_token_sees_nothing(driver, url, token, buses)
            shows_every_bus(driver, url, token, buses)
            served_over_tls(driver, url)
            events_arrive_live(driver, buses)
            plain_http_refused(driver, url, buses)
            say("passed")
            return 0
        wrong_token_sees_nothing(driver, url, token, buses)
        shows_every_bus(driver, url, token, buses)
        events_arrive_live(driver, buses)
        offline_after_fault(driver, buses, args.screenshot)
        record_is_text(driver, buses)
        port_lost(driver, buses)
        fits_a_phone(driver)
        reconnects(driver, buses)
        new_token_asks_again(driver)
        say("passed")
        return 0
    except (Failed, WebDriverException) as e:
        say("FAIL: %s" % str(e).strip().splitlines()[0] if str(e).strip() else "FAIL: %r" % e)
        return 1
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
