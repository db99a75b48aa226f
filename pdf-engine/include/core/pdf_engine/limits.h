#pragma once
// The fixed limits of the PDF engine, each with the reason for its number.
// They bound the work and memory one hostile or damaged file can cost; none
// is configurable except the decompression limit, whose default is here and
// whose environment override is read by max_decompressed_bytes().
//
// "Equal passes" unless a line says otherwise: a value at the limit is
// accepted, one past it is refused.

#include <cstddef>
#include <cstdint>

namespace vostrel::pdf {

// ---- parser ----

// Nesting of arrays and dictionaries: the parser recurses once per level, so
// this bounds its stack. Real files nest a handful of levels; 100 deep
// parses, 101 fails with TooLarge.
inline constexpr std::uint64_t kMaxParseDepth = 100;
// Bytes of the unparsed rest shown in a failure text, so one damaged stream
// cannot blow an error message up to megabytes.
inline constexpr std::size_t kMaxRenderedFailureBytes = 64;

// ---- filters ----

// Default cap on a filter chain's output: 256 MiB, far above any real page
// stream or image, low enough that a decompression bomb fails early.
inline constexpr std::uint64_t kDefaultMaxDecompressedBytes = 268435456;
// Largest accepted quotient of a filter's output and the chain's input.
// Flate on real data rarely passes 20:1; bombs reach 1000:1 and more.
inline constexpr std::uint64_t kMaxDecompressionRatio = 100;
// Outputs up to this size (16 MiB) are exempt from the ratio: blank pages,
// flat scans, gradients and sampled functions compress far past 100:1, and
// so small an output costs nothing to hold. The size ceiling still applies.
inline constexpr std::uint64_t kRatioFreeDecompressedBytes = 16777216;

// ---- crypto ----

// Passwords longer than this are not SASLprep-ed: only their first 127 bytes
// could count, and ICU lengths are 32-bit.
inline constexpr std::size_t kMaxPreparedPasswordInput = 65536;

// ---- cross-reference data ----

// Bytes the classic table reader scans for the trailer's end: a section
// whose end cannot be found costs at most this much (32 MiB, room for about
// 1.6 million 20-byte entries).
inline constexpr std::uint64_t kClassicXrefReadCap = 33554432;
// Entries one subsection header may announce: real tables hold far fewer,
// and the count sizes the reader's loop.
inline constexpr std::uint64_t kMaxXrefSubsectionCount = 1000000;
// Junk lines accepted before the `xref` keyword (a misaligned offset lands a
// line or two early); more means the offset is wrong.
inline constexpr int kMaxXrefJunkLines = 10;
// First window read for a cross-reference stream object (256 KiB holds the
// dictionary and the data of all but the largest tables; /Length widens it).
inline constexpr std::uint64_t kXrefStreamWindow = 262144;
// Window for a cross-reference stream without a readable /Length and without
// `endobj` in the first window: 16 MiB.
inline constexpr std::uint64_t kXrefStreamFallbackWindow = 16777216;
// Tail windows searched for `startxref`, smallest first, before the whole
// file: a writer puts it in the last kilobyte; appended junk may push it back.
inline constexpr std::uint64_t kStartxrefWindows[] = {2048, 16384, 131072, 1048576};
// Text one object read during reconstruction may span: 1 MiB. Recovery looks
// for catalogs and pages, which are small; content is loaded later anyway.
inline constexpr std::uint64_t kMaxRecoveryObjectBytes = 1048576;
// In-use objects examined when looking for a catalog without /Root: the
// 4,096 lowest numbers, where writers put the catalog.
inline constexpr std::size_t kLowestInUseLimit = 4096;

// ---- document ----

// The header must start within this many bytes of the file (junk before it
// is tolerated, a header in the middle of a file is not).
inline constexpr std::size_t kHeaderWindow = 8192;
// Bytes read at an xref offset to check that an object header starts there:
// "4294967295 65535 obj" and white space fit.
inline constexpr std::size_t kHeaderProbeBytes = 32;
// Nested object loads on one thread (an object whose loading loads another):
// bounds the stack; real files need a few levels.
inline constexpr std::uint32_t kMaxLoadDepth = 100;
// One header line of an indirect object is read up to this many bytes.
inline constexpr std::uint64_t kMaxHeaderLine = 65536;
// Lines an object header ("n g obj") may be spread over; writers put it on
// one, damaged files break it once or twice.
inline constexpr int kMaxHeaderLines = 5;
// A header missing at its table offset is looked for this many bytes before
// it, and up to kHeaderSearchAfter bytes after: tables that are off by a few
// bytes (a lost or added line end) are common, far-off ones are a different
// fault that the file scan handles.
inline constexpr std::uint64_t kHeaderSearchBefore = 100;
inline constexpr std::int64_t kHeaderSearchAfter = 10;
// Object bodies stop growing after this many bytes (100 MiB): larger than
// any real stream stored in one object, and the file is in memory anyway.
inline constexpr std::uint64_t kMaxObjectBody = 104857600;
// Estimated bytes of objects one document's object cache holds: 64 MiB.
inline constexpr std::uint64_t kObjectCacheBudget = 67108864;
// How deep the cache's size estimate looks into an object; deeper parts
// count a flat 64 bytes.
inline constexpr int kObjectSizeEstimateDepth = 8;
// Estimated bytes of parsed object-stream members kept per document: 16 MiB.
inline constexpr std::uint64_t kObjectStreamCacheBudget = 16777216;
// Object-stream numbers remembered as already reported; past it nothing more
// is reported, so a file of many broken streams logs a bounded amount.
inline constexpr std::size_t kMaxReportedObjectStreams = 4096;
// Members per object stream and the header area size accepted: writers cap
// streams at a few hundred members.
inline constexpr std::int64_t kMaxObjectStreamMembers = 1000000;
inline constexpr std::int64_t kMaxObjectStreamFirst = 10000000;
// Member parses may consume this many times the object area (plus slack):
// far more than any real stream needs, since members normally do not
// overlap, and it keeps overlapping members linear.
inline constexpr std::uint64_t kObjectStreamParseBudgetFactor = 16;
inline constexpr std::uint64_t kObjectStreamParseBudgetSlack = 1048576;
// The object-stream sweep looks this far past an `obj` keyword for
// /Type /ObjStm: a stream dictionary fits in it.
inline constexpr std::size_t kObjectStreamSweepWindow = 2048;
// Candidates loaded while looking for a catalog without /Root, or for the
// page-tree root under a catalog that does not parse.
inline constexpr std::size_t kCatalogScanLoads = 4096;
// Page-tree walks refuse a node at this depth (the root is at 0). Balanced
// trees of millions of pages are a few levels deep; this bounds the stack.
inline constexpr std::uint32_t kMaxPageTreeDepth = 256;
// Outline levels read below the outline root; deeper bookmarks are skipped.
// Real outlines nest a few levels; this bounds a crafted chain of /First.
inline constexpr std::uint8_t kMaxOutlineDepth = 32;
// A /Count at or above this is not believed (hexadecimal 800000): writers
// limit documents far below it, a damaged count is often huge.
inline constexpr std::uint64_t kMaxPlausiblePageCount = 8388607;
// Pages enumerated one by one when /Count says 0.
inline constexpr std::uint64_t kMaxEnumeratedPages = 1000000;
// Colour spaces nested through Indexed and Pattern bases are cut below this
// depth; real ones nest once or twice.
inline constexpr std::uint32_t kMaxColorSpaceDepth = 99;
// Form XObject walks fail beyond this depth.
inline constexpr std::uint32_t kMaxFormDepth = 99;
// Bytes at an object's offset that the quick Form test looks at: a Form
// XObject dictionary states /Subtype in its first lines.
inline constexpr std::size_t kFormPeekBytes = 1024;
// Widgets inherit field entries through at most this many /Parent links:
// forms nest fields a few levels deep.
inline constexpr int kMaxWidgetParents = 10;

// ---- content streams ----

// Operations one content-stream parse returns: a real page holds tens of
// thousands; the cap bounds memory and time on generated or hostile streams.
inline constexpr std::size_t kMaxContentOperations = 1000000;
// Unreadable positions in a row after which a parse gives up: a page of
// binary junk costs this many tries, real damage is a few bytes long.
inline constexpr std::uint32_t kMaxConsecutiveContentFailures = 1024;
// A parse reserves one operation per this many stream bytes (a typical
// operation's size), at most kMaxContentReservedOperations, so common
// streams do not regrow their list while huge ones do not reserve upfront.
inline constexpr std::size_t kContentBytesPerReservedOperation = 20;
inline constexpr std::size_t kMaxContentReservedOperations = 100000;
// Saved graphics states held on one stack: real content nests q a few dozen
// deep; deeper saves are counted, not copied, so their restores balance.
inline constexpr std::size_t kMaxGraphicsStateDepth = 4096;

// ---- rendering ----

// Type 3 glyph procedures that show Type 3 text run nested at most this
// deep; deeper glyphs draw nothing. Real fonts never nest; a font whose
// glyphs show its own glyphs would otherwise recurse without end.
inline constexpr std::uint32_t kMaxType3GlyphNesting = 4;
// Glyph procedures run for one page at most: nested strings multiply, and a
// text page of Type 3 glyphs runs a few thousand.
inline constexpr std::uint64_t kMaxType3GlyphRunsPerPage = 200000;
// Outline coordinates one parsed font keeps for glyphs it draws again (8 MiB
// of them): a page's text uses a few hundred glyphs of some hundred points;
// a face of tens of thousands of large glyphs stops keeping past this.
inline constexpr std::size_t kMaxKeptGlyphOutlineCoords = 1048576;

// ---- page text ----

// What one shown string byte costs once the page is read: its character with
// box, font name and colour, its share of the spans, words and lines built
// from it, and the vectors' spare room. Measured on a page of one long TJ
// array cut at 262,144 shown bytes: 292 MB of peak heap, 1,110 bytes a
// byte; a byte of a two-byte font costs half a glyph, so this errs high there.
inline constexpr std::uint64_t kHeldBytesPerShownByte = 1024;
// Held bytes one page's text may take when no reservation is known: 128 MiB,
// 131,072 shown bytes, far above the densest real page (tens of thousands)
// and far below what a generated page of millions of glyphs would hold.
inline constexpr std::uint64_t kDefaultPageTextBytes = 134217728;
// A page's text takes at most this share of the memory reserved for its
// document (one half); the rest pays for the document's output.
inline constexpr std::uint64_t kPageTextReservationDivisor = 2;
// The least a page's text may hold whatever the reservation (64 MiB, 65,536
// shown bytes): a small output limit must not cut ordinary pages, whose text
// is a few thousand bytes and costs a few MiB while read, only the pages of
// millions of glyphs this ceiling is for.
inline constexpr std::uint64_t kMinPageTextBytes = 67108864;
// A page's held text bytes are charged to its document's memory meter this
// much ahead (1 MiB, about a thousand shown bytes): a page of ordinary text
// charges a few times, not once a string.
inline constexpr std::uint64_t kMeterTextChunkBytes = 1048576;

// ---- damage reports ----

// Damage entries kept per document: enough to diagnose a damaged file;
// beyond it only the count of dropped entries grows.
inline constexpr std::size_t kMaxDamageEntries = 1000;

}  // namespace vostrel::pdf
