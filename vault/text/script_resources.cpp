#include "vault/text/script_resources.h"

#include <QFile>

#include "platform/errors.h"

namespace quillet {

std::string ReadScriptResource(std::string_view name) {
    QFile file(QStringLiteral(":/scripts/") + QString::fromUtf8(name.data(), qsizetype(name.size())));
    if (!file.open(QIODevice::ReadOnly))
        throw EQuillet("Resource " + std::string(name) + " not found.");
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

}  // namespace quillet
