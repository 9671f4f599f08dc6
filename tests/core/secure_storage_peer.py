"""The server's side of a secret exchange, driven by the C++ tests.

Reads a JSON list of jobs on stdin, each {"identity": text, or null for this machine and
login, "encrypt": [texts], "decrypt": [tokens]}, and writes one answer per job on stdout:
{"key", "encrypted", "decrypted"}, or {"error"} when no key can be derived. All of it goes
through the server's own SecureStorage.
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "server"))

from core.secure_storage import SecureStorage  # noqa: E402


def run(job):
    try:
        if job.get("identity") is None:
            storage = SecureStorage("config.db")
        else:
            storage = SecureStorage.from_identity("config.db", job["identity"])
    except RuntimeError as error:
        return {"error": str(error)}
    return {
        "key": storage.key.decode("ascii"),
        "encrypted": [storage.encrypt(text) for text in job.get("encrypt", [])],
        "decrypted": [storage.decrypt(token) for token in job.get("decrypt", [])],
    }


if __name__ == "__main__":
    json.dump([run(job) for job in json.loads(sys.stdin.buffer.read())], sys.stdout)
