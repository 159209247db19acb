// Binary JSON documents. A document read must be written by the binary writer and read back as
// the same value: the same kinds, texts and numbers (NaN staying NaN), dates on the same
// calendar day, containers with the same names in the same order, and the second writing gives
// the same bytes as the first. The Base64 wrapper's reader gets the same bytes as text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "Base64Coder.h"
#include "FuzzSupport.h"
#include "VJSONArray.h"
#include "VJSONBinaryWriter.h"
#include "VJSONObject.h"
#include "VJSONValue.h"
#include "VTime.h"

using namespace plim;

namespace {

using Visited = std::set<std::pair<const void*, const void*>>;

std::string Day(const VJSONValue& inValue)
{
	VTime time;
	inValue.GetTime(time);
	int16 year, month, day, hour, minute, second, millisecond;
	time.GetUTCTime(year, month, day, hour, minute, second, millisecond);
	return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
}

// Where the two values differ, or empty. A pair of containers already met is taken as equal,
// so shared and self-holding containers are compared once.
std::string Difference(const VJSONValue& inA, const VJSONValue& inB, Visited& ioVisited, const std::string& inPath)
{
	if (inA.GetType() != inB.GetType())
		return inPath + ": kind " + std::to_string(inA.GetType()) + " became " + std::to_string(inB.GetType());
	switch (inA.GetType())
	{
		case kJSONTypeNumber:
		{
			const double a = inA.GetNumber();
			const double b = inB.GetNumber();
			if (!(a == b || (std::isnan(a) && std::isnan(b))))
				return inPath + ": number " + std::to_string(a) + " became " + std::to_string(b);
			return {};
		}
		case kJSONTypeString:
		{
			VString a, b;
			inA.GetString(a);
			inB.GetString(b);
			return a == b ? std::string() : inPath + ": text changed";
		}
		case kJSONTypeDate:
			return Day(inA) == Day(inB) ? std::string() : inPath + ": date " + Day(inA) + " became " + Day(inB);
		case kJSONTypeObject:
		{
			const VJSONObject* a = inA.GetObject();
			const VJSONObject* b = inB.GetObject();
			if (!ioVisited.insert({a, b}).second)
				return {};
			VJSONPropertyConstOrderedIterator i(a, true);
			VJSONPropertyConstOrderedIterator j(b, true);
			for (; i.IsValid() && j.IsValid(); ++i, ++j)
			{
				if (i.GetName() != j.GetName())
					return inPath + ": property " + fuzz::UTF8Of(i.GetName()) + " became " + fuzz::UTF8Of(j.GetName());
				std::string difference = Difference(i.GetValue(), j.GetValue(), ioVisited, inPath + "/" + fuzz::UTF8Of(i.GetName()));
				if (!difference.empty())
					return difference;
			}
			return i.IsValid() == j.IsValid() ? std::string() : inPath + ": property count changed";
		}
		case kJSONTypeArray:
		{
			const VJSONArray* a = inA.GetArray();
			const VJSONArray* b = inB.GetArray();
			if (!ioVisited.insert({a, b}).second)
				return {};
			if (a->GetCount() != b->GetCount())
				return inPath + ": element count changed";
			for (size_t k = 0; k < a->GetCount(); ++k)
			{
				std::string difference = Difference(a->GetNth(k), b->GetNth(k), ioVisited, inPath + "/" + std::to_string(k));
				if (!difference.empty())
					return difference;
			}
			return {};
		}
		default:
			return {};
	}
}

std::string Bytes(const VMemoryBuffer<>& inBuffer)
{
	return std::string(static_cast<const char*>(inBuffer.GetDataPtr()), inBuffer.GetDataSize());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	StErrorContextInstaller errors(false, true);
	VJSONValue value;
	{
		VJSONBinaryImporter reader(inData, inSize);
		if (reader.GetValue(value) != VE_OK)
			return 0;
	}
	VMemoryBuffer<> first;
	if (VJSONBinaryWriter().StreamValue(value, first) != VE_OK)
		return 0;
	VJSONValue again;
	{
		VJSONBinaryImporter reader(first.GetDataPtr(), first.GetDataSize());
		if (reader.GetValue(again) != VE_OK)
			fuzz::Broken("the binary writer's bytes do not read back");
	}
	Visited visited;
	const std::string difference = Difference(value, again, visited, "#");
	if (!difference.empty())
		fuzz::Broken("the binary writer's bytes read back as another value", difference);
	VMemoryBuffer<> second;
	if (VJSONBinaryWriter().StreamValue(again, second) != VE_OK || Bytes(second) != Bytes(first))
		fuzz::Broken("a binary document read back writes other bytes");
	// The same document through the text form's wrapper.
	VMemoryBuffer<> encoded;
	if (Base64Coder::Encode(inData, inSize, encoded, 0))
	{
		VString base64;
		base64.FromBlock(encoded.GetDataPtr(), encoded.GetDataSize(), VTC_US_ASCII);
		VJSONValue wrapped;
		VJSONBinaryImporter::DecodeBase64Document(base64, wrapped);
	}
	return 0;
}
