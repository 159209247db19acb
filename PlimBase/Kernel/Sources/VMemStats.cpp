/*
 * Turns memory figures that were gathered elsewhere into labelled text. One template fixes the
 * order and wording of the common rows and hands each piece to a callable, so the stream dump and
 * the in-memory dump share them. The in-memory dump then adds the page and block counters and the
 * tables by size, which the stream never receives. No lock is taken here, so the figures must not
 * change during a dump.
 */
#include "VMemStats.h"

#include "VStream.h"
#include "VString.h"

namespace plim {

namespace {

VString Decimal(uint64 inValue)
{
	VString text;
	text.AppendULong8(inValue);
	return text;
}

// The four characters of a tag in reading order (most significant byte first).
VString TagText(int32 inTag)
{
	// Unsigned, so that the shifts bring in zeros even for a negative tag: 0x67726F77 gives 67,
	// 72, 6F, 77, which reads "grow".
	const uint32 tag = uint32(inTag);
	char letters[5] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
	VString text;
	for (int i = 0; i < 4; ++i)
		text.AppendUniChar(UniChar(static_cast<unsigned char>(letters[i])));
	return text;
}

// The report's rows in order; each piece is handed to inPut.
template <class Put>
void WriteReport(const VMemStats& inStats, Put&& inPut)
{
	inPut("Used Mem = ");
	inPut(Decimal(inStats.fUsedMem));
	inPut("\n");
	inPut("Free Mem = ");
	inPut(Decimal(inStats.fFreeMem));
	inPut("\n");
	inPut("Biggest Free Block = ");
	inPut(Decimal(inStats.fBiggestFreeBlock));
	inPut("\n");
	inPut("\n\n");
	inPut("Nb Objects = ");
	// Widened with its sign: a count of -1 would be passed on as 18446744073709551615.
	inPut(Decimal(uint64(int64(inStats.fNbObjects))));
	inPut("\n");
	inPut("\n\n");
	// The map is keyed by pointer, so rows follow the addresses of the type records, not the class
	// names.
	for (const auto& [type, row] : inStats.fObjectsByClass)
	{
		inPut(VString(type->name()));
		inPut(" : ");
		inPut(Decimal(uint64(int64(row.fCount))));
		inPut("   ,  mem = ");
		inPut(Decimal(row.fBytes));
		inPut("\n");
	}
	inPut("\n\n");
	inPut("Blocks by Tags");
	inPut("\n\n");
	// Keys compare as signed numbers: tags whose first byte is 0x80 or above come first.
	for (const auto& [tag, row] : inStats.fBlocksByTag)
	{
		inPut(TagText(tag));
		inPut(" : ");
		inPut(Decimal(uint64(int64(row.fCount))));
		inPut("   ,  mem = ");
		inPut(Decimal(row.fBytes));
		inPut("\n");
	}
}

}  // namespace

// The constructor relies on this for the scalar fields, which have no initializers; a new counter
// must be reset here too.
void VMemStats::Clear()
{
	fFreeMem = 0;
	fUsedMem = 0;
	fNbPages = 0;
	fNbObjects = 0;
	fNbSmallBlocks = 0;
	fNbFreeSmallBlocks = 0;
	fNbUsedSmallBlocks = 0;
	fNbBigBlocks = 0;
	fNbFreeBigBlocks = 0;
	fNbUsedBigBlocks = 0;
	fBiggestBlock = 0;
	fBiggestFreeBlock = 0;
}

int32 VMemStats::DumpToStream(VStream* inStream)
{
	// A null stream also yields 0, so the result does not tell whether anything was written.
	if (inStream == nullptr)
		return 0;
	// Literals become temporary VStrings at the lambda's parameter, so one callable takes both
	// kinds of piece.
	WriteReport(*this, [inStream](const VString& inPiece) { inStream->PutText(inPiece); });
	return 0;
}

void VMemStats::Dump()
{
	// Built in full so that a debugger can look at it; this system shows it nowhere.
	VString report;
	WriteReport(*this, [&report](const VString& inPiece) { report.AppendString(inPiece); });
	auto line = [&report](const char* inLabel, uint64 inValue) {
		report.AppendCString(inLabel);
		report.AppendULong8(inValue);
		report.AppendCString("\n");
	};
	line("Nb Pages = ", uint64(int64(fNbPages)));
	line("Nb Small Blocks = ", uint64(int64(fNbSmallBlocks)));
	line("Nb Free Small Blocks = ", uint64(int64(fNbFreeSmallBlocks)));
	line("Nb Used Small Blocks = ", uint64(int64(fNbUsedSmallBlocks)));
	line("Nb Big Blocks = ", uint64(int64(fNbBigBlocks)));
	line("Nb Free Big Blocks = ", uint64(int64(fNbFreeBigBlocks)));
	line("Nb Used Big Blocks = ", uint64(int64(fNbUsedBigBlocks)));
	line("Biggest Block = ", fBiggestBlock);
	for (const auto& [size, row] : fSmallBlocks)
	{
		line("Small Blocks of ", size);
		line("  used = ", uint64(int64(row.fUsed)));
		line("  free = ", uint64(int64(row.fFree)));
	}
	for (const auto& [size, row] : fAllocationPages)
	{
		line("Pages of ", size);
		line("  full = ", uint64(int64(row.fFull)));
		line("  partial = ", uint64(int64(row.fPartial)));
	}
	for (const auto& [size, row] : fOtherBigBlocks)
	{
		line("Big Blocks of ", size);
		line("  used = ", uint64(int64(row.fUsed)));
		line("  free = ", uint64(int64(row.fFree)));
	}
	(void)report;
}

}  // namespace plim
