// Whether a code point is printable, by its Unicode general category.
#pragma once

namespace tessary::base {

/// Whether the code point is printable: a letter, mark, number, punctuation
/// or symbol (Unicode general categories L, M, N, P, S), or the ASCII space.
/// Every other space, control, format, private-use, surrogate or unassigned
/// code point is not printable.
bool IsPrint(char32_t r);

}  // namespace tessary::base
