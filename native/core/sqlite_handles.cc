#include "core/sqlite_handles.h"

namespace qv::core {

std::string sqlite_error_text(sqlite3* db, int rc) {
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return "error returned from database: (code: " + std::to_string(code) + ") " + (message ? message : "");
}

}  // namespace qv::core
