"""The Python side of secure_storage_bench: what the server pays for the same work.

Reads {"identity", "salt", "iterations", "plaintexts", "tokens", "passes", "derivations"} as
JSON on stdin and prints the timings as JSON: the median key derivation in milliseconds and the
median encrypt and decrypt rates of cryptography's Fernet, per second.
"""

import base64
import json
import statistics
import sys
import time

import cryptography
from cryptography.fernet import Fernet
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def derive(identity, salt, iterations):
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=iterations)
    return base64.urlsafe_b64encode(kdf.derive(identity.encode("utf-8")))


def rate(work, items, passes):
    rates = []
    for _ in range(passes):
        start = time.perf_counter()
        for item in items:
            work(item)
        rates.append(len(items) / (time.perf_counter() - start))
    return statistics.median(rates)


def main():
    request = json.loads(sys.stdin.buffer.read())
    salt = request["salt"].encode("ascii")
    derive_ms = []
    for _ in range(request["derivations"]):
        start = time.perf_counter()
        key = derive(request["identity"], salt, request["iterations"])
        derive_ms.append((time.perf_counter() - start) * 1000)

    fernet = Fernet(key)
    plaintexts = [text.encode("utf-8") for text in request["plaintexts"]]
    tokens = [token.encode("ascii") for token in request["tokens"]]
    # The launcher's tokens are the data: they must read here before their timing means anything.
    readable = all(fernet.decrypt(token) == plain for token, plain in zip(tokens, plaintexts))

    json.dump({
        "python": sys.version.split()[0],
        "cryptography": cryptography.__version__,
        "key": key.decode("ascii"),
        "readable": readable,
        "derive_ms": statistics.median(derive_ms),
        "encrypt_per_s": rate(fernet.encrypt, plaintexts, request["passes"]),
        "decrypt_per_s": rate(fernet.decrypt, tokens, request["passes"]),
    }, sys.stdout)


if __name__ == "__main__":
    main()
