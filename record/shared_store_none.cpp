// A build without libpq: the record stays on this computer.
#include "record/shared_store.h"

namespace orva::record {

bool sharedStoreBuilt() { return false; }

Status SharedStore::acceptable(const QString&, bool) { return {}; }

Result<std::unique_ptr<SharedStore>> SharedStore::connect(const QString&) {
  return Error(QStringLiteral("this build of the tool has no PostgreSQL client: the shared record cannot be reached"),
               Fault::Output);
}

}  // namespace orva::record
