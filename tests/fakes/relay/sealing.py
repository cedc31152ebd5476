#!/usr/bin/python3
"""Independent sealing of relay payloads with libsodium (PyNaCl) and zlib, for cross-checks.

Reads one JSON request per line on stdin and answers one JSON line each:
  {"op": "seal", "key": b64, "kid": str, "type": str, "cid": str|null, "payload": any}
      -> {"ok": true, "envelope": {"e": 1, "k": kid, "d": b64}}
  {"op": "open", "key": b64, "type": str, "cid": str|null, "envelope": {...}}
      -> {"ok": true, "payload": any} or {"ok": false, "error": text}
Raw DEFLATE is zlib with wbits -15; the associated data is "1|type|cid", or, for a frame of a
pairing session (a request with "sid" and "from", the sending role; the counter is "n" of a seal
request or of the envelope), "2|type|cid|sid|from|n", and the sealed envelope carries "n".
"""
import base64
import json
import sys
import zlib

from nacl import bindings
from nacl.utils import random


def associated(request, n=None):
    if request.get("sid") is None:
        return ("1|%s|%s" % (request["type"], request.get("cid") or "")).encode("utf-8")
    return ("2|%s|%s|%s|%s|%d" % (request["type"], request.get("cid") or "", request["sid"], request["from"], n)).encode("utf-8")


def seal(request):
    key = base64.b64decode(request["key"])
    text = json.dumps(request.get("payload"), separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    plain = compressor.compress(text) + compressor.flush()
    nonce = random(24)
    n = request.get("n")
    sealed = bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, associated(request, n), nonce, key)
    envelope = {"e": 1, "k": request["kid"], "d": base64.b64encode(nonce + sealed).decode()}
    if request.get("sid") is not None:
        envelope["n"] = n
    return {"ok": True, "envelope": envelope}


def open_(request):
    key = base64.b64decode(request["key"])
    data = base64.b64decode(request["envelope"]["d"])
    try:
        plain = bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(data[24:], associated(request, request["envelope"].get("n")), data[:24], key)
    except Exception as error:  # noqa: BLE001 - the caller wants the failure as data
        return {"ok": False, "error": "decrypt: %s" % error}
    return {"ok": True, "payload": json.loads(zlib.decompress(plain, -15).decode("utf-8"))}


for line in sys.stdin:
    if not line.strip():
        continue
    request = json.loads(line)
    answer = seal(request) if request["op"] == "seal" else open_(request)
    sys.stdout.write(json.dumps(answer, ensure_ascii=False) + "\n")
    sys.stdout.flush()
