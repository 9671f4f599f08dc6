"""Generation requests against API keys stored by the launcher in a real config.db."""

import datetime
import os
import sqlite3
import threading
import unittest

from support import StandIn, free_port, request

from core.secure_storage import SecureStorage

SCHEMA = """
CREATE TABLE IF NOT EXISTS api_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key_value_encrypted TEXT UNIQUE NOT NULL,
  name TEXT,
  is_limited INTEGER DEFAULT 1,
  is_expired INTEGER DEFAULT 0,
  total_credits INTEGER DEFAULT 50,
  credits_used INTEGER DEFAULT 0,
  date_of_expiration TEXT,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  last_used TIMESTAMP);
CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, value TEXT, is_encrypted INTEGER DEFAULT 0);
"""


def bearer(key):
    return {"Authorization": f"Bearer {key}"}


def generate(port, headers=None):
    status, _, body = request(port, "POST", "/generate", headers, body=b'{"prompt": "rain"}')
    return status, body


class StoredKeyTests(unittest.TestCase):
    """One prod server for the class; each test adds the keys it needs while it runs, as the
    launcher does."""

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.server = StandIn(cls, ["--port", str(cls.port), "--environment", "prod",
                                   "--use-stored-keys"])
        folder = os.path.join(cls.server.config_home, "velmora")
        os.mkdir(folder)
        cls.db = os.path.join(folder, "config.db")
        with sqlite3.connect(cls.db) as conn:
            conn.executescript(SCHEMA)
        conn.close()
        cls.storage = SecureStorage(cls.db)
        cls.server.start().wait_ready(cls.port)

    def add_key(self, key, storage=None, **columns):
        columns["key_value_encrypted"] = (storage or self.storage).encrypt(key)
        columns.setdefault("name", self.id())
        names = ", ".join(columns)
        marks = ", ".join("?" * len(columns))
        conn = sqlite3.connect(self.db)
        with conn:
            key_id = conn.execute(f"INSERT INTO api_keys ({names}) VALUES ({marks})",
                                  list(columns.values())).lastrowid
        conn.close()
        return key_id

    def row(self, key_id):
        conn = sqlite3.connect(self.db)
        try:
            return conn.execute("SELECT credits_used, last_used FROM api_keys WHERE id = ?",
                                (key_id,)).fetchone()
        finally:
            conn.close()

    def assert_recent_utc(self, last_used):
        self.assertRegex(last_used or "", r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        moment = datetime.datetime.strptime(last_used, "%Y-%m-%d %H:%M:%S")
        now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        self.assertLess(abs((now - moment).total_seconds()), 120)

    def test_limited_key_spends_its_credits_then_is_refused(self):
        key_id = self.add_key("limited-key-with-two-credits", total_credits=2)
        results = [generate(self.port, bearer("limited-key-with-two-credits")) for _ in range(3)]
        self.assertEqual(results[0], (200, {"status": "ok", "credits_left": 1}))
        self.assertEqual(results[1], (200, {"status": "ok", "credits_left": 0}))
        self.assertEqual(results[2][0], 402)
        self.assertEqual(results[2][1]["detail"], "No credits left")
        credits_used, last_used = self.row(key_id)
        self.assertEqual(credits_used, 2)
        self.assert_recent_utc(last_used)

    def test_unlimited_key_keeps_working_without_spending(self):
        key_id = self.add_key("unlimited-key", is_limited=0, total_credits=1)
        for _ in range(3):
            self.assertEqual(generate(self.port, bearer("unlimited-key")),
                             (200, {"status": "ok", "credits_left": None}))
        credits_used, last_used = self.row(key_id)
        self.assertEqual(credits_used, 0)
        self.assert_recent_utc(last_used)

    def test_expiry(self):
        now = datetime.datetime.now().replace(microsecond=0)
        hour = datetime.timedelta(hours=1)
        cases = [  # key, columns, status, detail
            ("flagged-expired", {"is_expired": 1}, 403, "API key is marked expired"),
            ("past-date", {"date_of_expiration": "2000-01-01"}, 403,
             "API key expired on 2000-01-01"),
            ("an-hour-ago", {"date_of_expiration": (now - hour).isoformat()}, 403,
             f"API key expired on {(now - hour).isoformat()}"),
            ("unreadable-date", {"date_of_expiration": "next week"}, 403,
             "API key has an unreadable expiration date: next week"),
            ("future-date", {"date_of_expiration": "2999-12-31"}, 200, None),
            ("through-today", {"date_of_expiration": now.date().isoformat()}, 200, None),
            ("in-an-hour", {"date_of_expiration": (now + hour).isoformat()}, 200, None),
        ]
        for key, columns, status, detail in cases:
            with self.subTest(key=key):
                key = f"{key}-0123456789abcdef0123456789"
                key_id = self.add_key(key, **columns)
                got_status, body = generate(self.port, bearer(key))
                self.assertEqual(got_status, status)
                credits_used, last_used = self.row(key_id)
                if status == 200:
                    self.assertEqual(credits_used, 1)
                else:  # a refused request costs nothing and does not count as a use
                    self.assertEqual(body["detail"], detail)
                    self.assertEqual((credits_used, last_used), (0, None))
                self.assertNotIn(key, self.server.stdout() + self.server.stderr())

    def test_missing_or_unknown_keys(self):
        self.add_key("known-key")
        self.add_key("key-from-elsewhere",
                     storage=SecureStorage.from_identity(self.db, "elsewhere-someone-x86_64"))
        cases = [
            ("no header", {}),
            ("unknown key", bearer("no-such-key")),
            ("other scheme", {"Authorization": "Basic known-key"}),
            ("empty bearer", {"Authorization": "Bearer "}),
            ("stored under another identity", bearer("key-from-elsewhere")),
        ]
        for label, headers in cases:
            with self.subTest(label):
                status, body = generate(self.port, headers)
                self.assertEqual(status, 401)
                self.assertEqual(body["status"], "error")
                self.assertTrue(body["detail"])

    def test_edits_by_the_launcher_apply_at_the_next_request(self):
        key_id = self.add_key("edited-key")
        self.assertEqual(generate(self.port, bearer("edited-key"))[0], 200)
        conn = sqlite3.connect(self.db)
        with conn:
            conn.execute("UPDATE api_keys SET is_expired = 1 WHERE id = ?", (key_id,))
        conn.close()
        self.assertEqual(generate(self.port, bearer("edited-key"))[0], 403)

    def test_concurrent_requests_cannot_overspend(self):
        key_id = self.add_key("contended-key", total_credits=5)
        statuses = []
        lock = threading.Lock()

        def spend():
            status, _ = generate(self.port, bearer("contended-key"))
            with lock:
                statuses.append(status)

        threads = [threading.Thread(target=spend) for _ in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(statuses), [200] * 5 + [402] * 11)
        self.assertEqual(self.row(key_id)[0], 5)

    def test_health_needs_no_key(self):
        self.assertEqual(request(self.port, "GET", "/health")[0], 200)


class AuthenticationModeTests(unittest.TestCase):
    def test_modes(self):
        cases = [  # label, options, status without a key, log line
            ("dev without stored keys", ["--environment", "dev"], 200,
             "WARNING: Development bypass: no authentication"),
            ("prod without stored keys", ["--environment", "prod"], 401, None),
            ("stored keys but no config.db yet", ["--environment", "dev", "--use-stored-keys"],
             401, None),
        ]
        for label, options, status, line in cases:
            with self.subTest(label):
                port = free_port()
                s = StandIn(self, ["--port", str(port), *options]).start().wait_ready(port)
                self.assertEqual(generate(port)[0], status)
                self.assertEqual(generate(port, bearer("anything-at-all"))[0], status)
                if line:
                    self.assertIn(line, s.stderr())
                # Only the launcher creates config.db; the server must not leave an empty one.
                self.assertFalse(os.path.exists(os.path.join(s.config_home, "velmora")))


if __name__ == "__main__":
    unittest.main()
