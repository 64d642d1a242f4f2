/*
 * Computes SHA-256 digests of bytes in memory or of a file, both as the same hexadecimal text, so
 * that the two can be compared as strings.
 */
#include "batch/file_digest.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QFile>

namespace nivelux {

std::string sha256_hex(const std::vector<unsigned char>& bytes) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                 QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the open file to its end in pieces, so its contents are not held whole in
    // memory.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return std::nullopt;
    }
    return hash.result().toHex().toStdString();
}

}  // namespace nivelux
