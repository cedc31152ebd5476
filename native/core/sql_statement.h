// One statement of a `sql_batch` call: the SQL text and its positional values.
#pragma once

#include <string>

#include "core/args.h"

namespace qv::core {

struct SqlStatement {
  std::string query;
  json::array values;  // any JSON values, bound in order
};

Result<SqlStatement> decode_sql_statement(const json::value& v, const RecordContext& ctx);

}  // namespace qv::core
