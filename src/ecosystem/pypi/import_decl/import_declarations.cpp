#include "ecosystem/pypi/import_decl/import_declarations.hpp"

namespace didiz::pypi {

std::string write_import_declarations(const ImportDeclarations& value) { return core::codec::write_json(value); }

core::codec::DecodeResult<ImportDeclarations> read_import_declarations(std::string_view json) {
  return core::codec::read_json<ImportDeclarations>(json);
}

}  // namespace didiz::pypi
