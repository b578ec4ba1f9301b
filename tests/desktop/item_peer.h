#pragma once

// Reads an item of a vault as another program would: Python's PBKDF2 and json
// and the openssl command line, nothing of ours.

#include <QJsonDocument>
#include <QJsonObject>

#include <string>

#include "tests/support/peer_tools.h"

namespace quillet::test {

// Reads an item's file and its vault's keys and decrypts its secure part as
// the bytes `salted(key, ...)`; what follows it in a script uses them.
inline const std::string kPeerDecryptScript = R"(
import base64, hashlib, json, subprocess, sys
vault, password, uuid = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
data = vault + '/data/default/'
def aes(key, iv, blob):
    return subprocess.run(['openssl', 'enc', '-d', '-aes-128-cbc', '-K', key.hex(), '-iv', iv.hex()],
                          input=blob, capture_output=True, check=True).stdout
def salted(passphrase, blob):
    assert blob[:8] == b'Salted__'
    salt, derived, block = blob[8:16], b'', b''
    while len(derived) < 32:
        block = hashlib.md5(block + passphrase + salt).digest()
        derived += block
    return aes(derived[:16], derived[16:32], blob[16:])
keys = json.load(open(data + 'encryptionKeys.js', encoding='utf-8'))
item = json.load(open(data + uuid + '.quillet', encoding='utf-8'))
entry = next(e for e in keys['list'] if e['identifier'].upper() == item['keyID'].upper())
raw = base64.b64decode(entry['data'].split('\0')[0])
derived = hashlib.pbkdf2_hmac('sha1', password, raw[8:16], int(entry.get('iterations', 1000)), 32)
key = aes(derived[:16], derived[16:], raw[16:])
)";

// The secure part of an item exactly as stored, decrypted by another program.
inline std::string PeerSecureBytes(const std::string& vault, const std::u16string& password,
                                   const std::string& uuid) {
    const std::string script = kPeerDecryptScript + R"(
sys.stdout.write(salted(key, base64.b64decode(item['encrypted'].split('\0')[0])).hex())
)";
    return RunPeer(
        {QUILLET_PYTHON, "-c", script, vault, QString::fromStdU16String(password).toStdString(), uuid});
}

// {"item": the item file without its encrypted part, "secure": the secure part
// decrypted, "row": the item's row of contents.js or null}.
inline QJsonObject PeerReadItem(const std::string& vault, const std::u16string& password,
                                const std::string& uuid) {
    const std::string script = kPeerDecryptScript + R"(
secure = json.loads(salted(key, base64.b64decode(item.pop('encrypted').split('\0')[0])).decode('utf-8'))
rows = json.load(open(data + 'contents.js', encoding='utf-8'))
row = next((r for r in rows if r[0] == uuid), None)
sys.stdout.write(json.dumps({'item': item, 'secure': secure, 'row': row}))
)";
    const std::string out = RunPeer(
        {QUILLET_PYTHON, "-c", script, vault, QString::fromStdU16String(password).toStdString(), uuid});
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

}  // namespace quillet::test
