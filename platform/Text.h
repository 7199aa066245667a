// Text services of the platform layer: conversion between UTF-16 and the narrow charset (the
// stand-in for the system ANSI code page), case-insensitive comparison of names, and the
// collation of the user's locale. Every function is safe to call from any thread.
//
// The narrow charset is the one of the process's locale (LC_ALL / LC_CTYPE / LANG). A plain
// "C" or "POSIX" locale is taken as UTF-8, the encoding of file names on every current Linux
// desktop. In UTF-8 mode, bytes that are not valid UTF-8 (file names are only bytes on Linux)
// are carried through UTF-16 as the lone surrogates U+DC80..U+DCFF and restored on the way back,
// so a path read from a directory always opens the same file again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kav {

// Name of the narrow charset in use ("UTF-8", "ISO-8859-1", ...).
std::string NarrowCharsetName();

// Switches the narrow charset of the whole process (tests, or a program that wants a fixed
// one). An empty name returns to the locale's charset. Not to be called while another thread
// converts text.
void SetNarrowCharset(std::string_view charset);

// UTF-16 -> narrow. Characters the charset cannot hold become '?'.
std::string ToNarrow(std::u16string_view text);
// Narrow -> UTF-16.
std::u16string ToWide(std::string_view text);

// UTF-16 -> narrow, cut at a whole character so that the result has at most maxBytes bytes.
// The length of `text` cut to at most `maxUnits` UTF-16 units, never between the halves of a
// surrogate pair (one unit fewer then).
constexpr std::size_t CutUnits(std::u16string_view text, std::size_t maxUnits)
{
    if (text.size() <= maxUnits) return text.size();
    std::size_t n = maxUnits;
    if (n > 0 && (text[n - 1] & 0xFC00) == 0xD800) --n;
    return n;
}
constexpr std::u16string_view CutText(std::u16string_view text, std::size_t maxUnits)
{
    return text.substr(0, CutUnits(text, maxUnits));
}

std::string ToNarrowBounded(std::u16string_view text, std::size_t maxBytes);

// UTF-16 -> UTF-8 and back, whatever the narrow charset (file-system paths, messages).
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Length in UTF-16 units of a NUL-terminated string (nullptr counts as empty).
std::size_t WideLength(const char16_t* text);

// Compares ignoring case with full Unicode case folding (the comparison names in the image
// use). Result < 0, 0 or > 0.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
// The case-folded form of a name: two names compare equal ignoring case exactly when their
// folded forms are equal, so the folded form serves as a hash key.
std::u16string FoldCase(std::u16string_view text);
// The same into a buffer the caller keeps, for lookups that must not allocate once the buffer
// has grown: the result views `buffer` and stays valid until the buffer is used again.
std::u16string_view FoldCaseInto(std::u16string_view text, std::u16string& buffer);

// Collation of the user's locale, case-sensitive, default strength (tertiary).
// Result < 0, 0 or > 0.
int CollateCompare(std::u16string_view a, std::u16string_view b);
// Sort key of the same collation: comparing two keys bytewise gives CollateCompare's order.
std::string CollationKey(std::u16string_view text);
// Chooses the collation locale ("de_DE", "sv", ...); empty returns to the user's locale.
void SetCollationLocale(std::string_view locale);

}  // namespace kav
