"""What a screen reader finds of the popup through AT-SPI: an alert named by the notice's title,
described by its body, holding the named link, paging controls and position. Runs the popup in a
process of its own (the program given as the first argument) and reads the desktop's
accessibility tree from here, as a screen reader does. Run under tests/support/with-accessibility."""
import subprocess
import sys
import time

import pyatspi

TITLE = "停电通知"
BODY = "今晚 22:00 停电"
NOTICE = '{"title":"%s","content":"%s","ismore":true}' % (TITLE, BODY)


def find_application(pid, limit_s=20):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == pid:
                return app
        time.sleep(0.2)
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def main():
    popup = subprocess.Popen([sys.argv[1], NOTICE], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if popup.stdout.readline() != b"shown\n":
            print("the popup program did not show the popup")
            return 1
        app = find_application(popup.pid)
        if app is None:
            print("the popup's application never appeared in the accessibility tree")
            return 1
        failures = []
        deadline = time.monotonic() + 20
        while True:
            nodes = list(walk(app))
            alerts = [n for n in nodes if n.getRole() == pyatspi.ROLE_ALERT]
            if alerts or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        if len(alerts) != 1:
            failures.append("alerts: %r" % [(n.name, n.getRoleName()) for n in nodes])
        else:
            alert = alerts[0]
            if alert.name != TITLE:
                failures.append("alert named %r" % alert.name)
            if alert.description != BODY:
                failures.append("alert described as %r" % alert.description)
            inside = {(n.name, n.getRole()) for n in walk(alert)}
            for name, role in [("查看更多", pyatspi.ROLE_LINK), ("上一条", pyatspi.ROLE_PUSH_BUTTON),
                               ("下一条", pyatspi.ROLE_PUSH_BUTTON), ("第 1 条，共 1 条", pyatspi.ROLE_LABEL)]:
                if (name, role) not in inside:
                    failures.append("no %s named %r in %r" % (role, name, sorted(str(x) for x in inside)))
        for failure in failures:
            print(failure)
        print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
        return 1 if failures else 0
    finally:
        popup.stdin.close()
        try:
            popup.wait(10)
        except subprocess.TimeoutExpired:
            popup.kill()
            popup.wait()


if __name__ == "__main__":
    sys.exit(main())
