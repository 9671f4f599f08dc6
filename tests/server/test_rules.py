"""The stand-in's rules that need no process: .env reading, settings precedence and defaults,
the config.db location per system, and when a key's expiration date has passed."""

import datetime
import pathlib
import unittest

import support  # noqa: F401  (puts the stand-in on sys.path)
from server.keys import config_db_path, expiration_passed
from server.settings import SettingsError, argument_parser, parse_env_text, resolve


class EnvFileTests(unittest.TestCase):
    def test_lines(self):
        cases = [  # text, parsed
            ("A=1\nB = two words \n", {"A": "1", "B": "two words"}),
            ("# comment\n\n  # indented comment\nA=1", {"A": "1"}),
            ("export A=1", {"A": "1"}),
            ("A=\"quoted # not a comment\"  # comment", {"A": "quoted # not a comment"}),
            ("A='single' trailing", {"A": "single"}),
            ("A=\"unterminated", {"A": "unterminated"}),
            ("A=value # comment\nB=x#y", {"A": "value", "B": "x#y"}),
            ("A=1\r\nB=2\r\n", {"A": "1", "B": "2"}),
            ("no equals sign\n=no key\nA=1", {"A": "1"}),
            ("A=b=c", {"A": "b=c"}),
            ("A=1\nA=2", {"A": "2"}),
            ("A=", {"A": ""}),
        ]
        for text, parsed in cases:
            with self.subTest(text=text):
                self.assertEqual(parse_env_text(text), parsed)


class ResolveTests(unittest.TestCase):
    def resolve(self, argv=(), env_file=None, environ=None):
        return resolve(argument_parser().parse_args(list(argv)), env_file or {}, environ or {})

    def test_defaults(self):
        self.assertEqual(self.resolve(), {
            "model_path": None, "host": "127.0.0.1", "port": 8000, "environment": "dev",
            "audio_model": "stabilityai/stable-audio-open-1.0", "use_stored_keys": False,
            "hf_token": None})

    def test_precedence(self):
        env_file = {"HOST": "0.0.0.0", "PORT": "9000", "HF_TOKEN": "hf_file", "MODEL_PATH": ""}
        settings = self.resolve(["--port", "9100", "--use-stored-keys"], env_file,
                                {"HF_TOKEN": "hf_environ"})
        self.assertEqual((settings["host"], settings["port"]), ("0.0.0.0", 9100))
        self.assertIsNone(settings["model_path"])  # an empty line is no setting
        self.assertEqual(settings["hf_token"], "hf_environ")
        self.assertTrue(settings["use_stored_keys"])
        self.assertEqual(self.resolve([], env_file)["hf_token"], "hf_file")

    def test_bad_values_from_the_file(self):
        for env_file in ({"PORT": "eighty"}, {"PORT": "70000"}, {"ENVIRONMENT": "staging"}):
            with self.subTest(env_file=env_file), self.assertRaises(SettingsError):
                self.resolve([], env_file)


class ConfigLocationTests(unittest.TestCase):
    def test_per_system(self):
        home = "/home/u"
        cases = [  # platform, environ, path
            ("linux", {}, "/home/u/.config/velmora/config.db"),
            ("linux", {"XDG_CONFIG_HOME": ""}, "/home/u/.config/velmora/config.db"),
            ("linux", {"XDG_CONFIG_HOME": "/x"}, "/x/velmora/config.db"),
            ("freebsd14", {"XDG_CONFIG_HOME": "/x"}, "/x/velmora/config.db"),
            ("darwin", {"XDG_CONFIG_HOME": "/x"},
             "/home/u/Library/Application Support/Velmora/config.db"),
            ("win32", {"APPDATA": "/appdata"}, "/appdata/Velmora/config.db"),
            ("win32", {}, "/home/u/AppData/Roaming/Velmora/config.db"),
        ]
        for platform, environ, path in cases:
            with self.subTest(platform=platform, environ=environ):
                self.assertEqual(config_db_path(platform, environ, home), pathlib.Path(path))


class ExpirationTests(unittest.TestCase):
    def test_rule(self):
        noon = datetime.datetime(2025, 6, 30, 12, 0, 0)
        cases = [  # stored text, now, passed
            ("2025-06-30", datetime.datetime(2025, 6, 30, 23, 59, 59), False),
            ("2025-06-30", datetime.datetime(2025, 7, 1, 0, 0, 0), True),
            ("2025-06-30T12:00:00", noon, False),
            ("2025-06-30T12:00:00", noon + datetime.timedelta(seconds=1), True),
            ("2025-06-30 12:00:00", noon + datetime.timedelta(seconds=1), True),
            (" 2025-06-29 ", noon, True),
            ("30/06/2025", noon, None),
            ("tomorrow", noon, None),
        ]
        for text, now, passed in cases:
            with self.subTest(text=text, now=now):
                self.assertIs(expiration_passed(text, now), passed)

    def test_time_zone_given_in_the_date(self):
        now = datetime.datetime.now().astimezone()
        for delta, passed in ((-60, True), (60, False)):
            moment = (now + datetime.timedelta(seconds=delta)).astimezone(datetime.timezone.utc)
            with self.subTest(delta=delta):
                self.assertIs(expiration_passed(moment.strftime("%Y-%m-%dT%H:%M:%SZ")), passed)


if __name__ == "__main__":
    unittest.main()
