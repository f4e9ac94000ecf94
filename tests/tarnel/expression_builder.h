// Hand-built expressions for the writers' tests: a list of pieces in reading
// order, as the converter's reader would leave them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "tarnel_expr.h"

namespace tarnel_test {

struct piece {
    tarnel::expr_kind kind;
    std::string bytes;
};

inline piece open() { return {tarnel::expr_kind::list_open, {}}; }
inline piece close() { return {tarnel::expr_kind::list_close, {}}; }
inline piece atom(std::string_view bytes) { return {tarnel::expr_kind::atom, std::string(bytes)}; }
inline piece hint(std::string_view bytes) { return {tarnel::expr_kind::hint, std::string(bytes)}; }

inline void add(tarnel::expression& expression, const piece& item) {
    tarnel::expr_item added{item.kind, expression.bytes.size(), item.bytes.size()};
    expression.bytes += item.bytes;
    expression.items.push_back(added);
}

inline tarnel::expression build(std::initializer_list<piece> pieces) {
    tarnel::expression expression;
    for (const piece& item : pieces) {
        add(expression, item);
    }
    return expression;
}

}  // namespace tarnel_test
