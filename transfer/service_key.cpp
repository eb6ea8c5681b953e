/*
 * Checks a typed key by hashing its UTF-8 bytes and comparing digests, so case and spaces count.
 */
#include "transfer/service_key.h"

#include "orva_settings.h"

#include <QCryptographicHash>

namespace orva {

bool serviceKeyMatches(const QString& typed) {
  const QByteArray digest = QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Sha256);
  // Keeps the loop's index within both digests.
  if (digest.size() != static_cast<qsizetype>(settings::ServiceKeyDigest.size())) return false;
  unsigned char difference = 0;  // compare every byte, whatever the first mismatch
  for (std::size_t i = 0; i < settings::ServiceKeyDigest.size(); ++i)
    difference |= static_cast<unsigned char>(digest[static_cast<qsizetype>(i)]) ^ settings::ServiceKeyDigest[i];
  // One differing bit anywhere leaves difference nonzero.
  return difference == 0;
}

}  // namespace orva
