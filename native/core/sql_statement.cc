#include "core/sql_statement.h"

#include <array>

namespace qv::core {

Result<SqlStatement> decode_sql_statement(const json::value& v, const RecordContext& ctx) {
  SqlStatement st;
  const std::array<FieldSpec, 2> fields = {
      FieldSpec{"query", true,
                [&st](const json::value& f, const RecordContext&) -> std::optional<std::string> {
                  auto s = decode_string(f);
                  if (!s) return std::move(s).error();
                  st.query = std::move(s).value();
                  return std::nullopt;
                }},
      FieldSpec{"values", false,
                [&st](const json::value& f, const RecordContext&) -> std::optional<std::string> {
                  auto a = decode_json_array(f);
                  if (!a) return std::move(a).error();
                  st.values = std::move(a).value();
                  return std::nullopt;
                }},
  };
  if (auto reason = decode_record(v, ctx, "SqlStatement", fields)) return err(std::move(*reason));
  return st;
}

}  // namespace qv::core
