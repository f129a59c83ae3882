// Text pieces, the splitter that cuts text at delimiter units, and a small
// pattern language with a backtracking matcher, for reading the line-oriented
// output of external programs. Everything is a template over the unit type:
// char for 8-bit text, wchar_t for UTF-16.
//
// A pattern is a plain string. A unit below 0x20 whose low three bits are 1
// to 6 is a class unit; every other unit (0x07, 0x08, 0x0F, 0x10, 0x17, 0x18
// and 0x1F included) matches itself exactly, case-sensitively. Class unit:
// bits 0-2 the class, bit 3 (0x08) negates it, bit 4 (0x10) captures the run
// the class matched.
//   1 any unit, 2 white space (tab, line feed, carriage return, blank),
//   3 decimal digit, 4 letter or digit (ASCII), 5 hexadecimal digit,
//   6 white space as 2, but optional (matches nothing before other text).
// A class run is the shortest that lets the rest of the pattern match; a
// class unit that ends the pattern takes every following unit of its class.
// Units 0x80 and above in a pattern match themselves.
//
// Pieces and piece lists point into the caller's text and own nothing.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"

template <typename CharT>
struct BasicTextPiece {
  const CharT* text;
  int32_t length;  // units; -1: up to the terminating NUL

  // The length in units: the field, or the terminated length when it is
  // -1, and 0 for a null text (and for any other negative field).
  int32_t size() const;
};

using TextPieceA = BasicTextPiece<char>;
using TextPiece = BasicTextPiece<wchar_t>;

template <typename CharT>
using TextPieceList = CADynArray<BasicTextPiece<CharT>>;

// One entry of a pattern table.
template <typename CharT>
struct PatternEntry {
  const CharT* pattern;
  uint32_t flags;
};

// Pattern class units the program's patterns use.
inline constexpr char kPatternAnyRun = 0x01;
inline constexpr char kPatternSpaceRun = 0x02;
inline constexpr char kPatternDigitRun = 0x03;
inline constexpr char kPatternCaptureAny = 0x11;
inline constexpr char kPatternCaptureDigits = 0x13;

// True when pattern matches the beginning of text (whatever follows). The
// captures list receives one piece per capturing class, in pattern order
// (appended after what it holds); a failed match leaves the list as it was.
// An empty or null pattern matches, whatever the text; otherwise a null or
// empty text, or a text shorter than the pattern (in units, even when the
// pattern ends in an optional class), does not. False when the captures
// list cannot grow. The recursion depth is bounded by the pattern's class
// units, never by the length of the text.
template <typename CharT>
bool matchPattern(TextPieceList<CharT>& captures, BasicTextPiece<CharT> text,
                  BasicTextPiece<CharT> pattern);
// The same after emptying captures.
template <typename CharT>
bool matchPatternFresh(TextPieceList<CharT>& captures, BasicTextPiece<CharT> text,
                       BasicTextPiece<CharT> pattern);

// The flags of every table entry whose pattern matches any line, ORed; 0
// for an empty (or null) table or no lines. A null pattern matches every
// line.
template <typename CharT>
uint32_t matchLinesFlags(const TextPieceList<CharT>& lines, const PatternEntry<CharT>* table,
                         uint32_t count);

// Cuts text at every unit that occurs in delimiters and appends the pieces
// in order. With skipEmpty, pieces of length 0 are not appended. The piece
// after the last delimiter is appended unless it is empty and the text was
// cut at all: an empty text yields one empty piece, a text without
// delimiters (or an empty delimiter set) yields itself. False when the list
// cannot grow; the list then holds what it held before.
template <typename CharT>
bool splitAtDelimiters(TextPieceList<CharT>& out, BasicTextPiece<CharT> text,
                       BasicTextPiece<CharT> delimiters, bool skipEmpty);
// The same after emptying out.
template <typename CharT>
bool splitAtDelimitersFresh(TextPieceList<CharT>& out, BasicTextPiece<CharT> text,
                            BasicTextPiece<CharT> delimiters, bool skipEmpty);

// Output lines: split at line feeds and carriage returns, empty lines dropped.
template <typename CharT>
bool splitLines(TextPieceList<CharT>& out, BasicTextPiece<CharT> text);
