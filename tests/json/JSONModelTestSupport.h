#pragma once
// Shared pieces of the JSON model tests: a scope that catches the errors pushed inside it, and
// a check of the live container counts (what leaked or was freed).

#include <gtest/gtest.h>

#include <vector>

#include "VError.h"
#include "VErrorContext.h"
#include "VJSONArray.h"
#include "VJSONValue.h"
#include "VString.h"
#include "VValueBag.h"

namespace plim::jsonmodel {

// Catches the errors pushed while it lives, in order.
class StErrors
{
public:
	StErrors() : fContext(true, true) { VErrorProcessLink::Attach(nullptr, nullptr, VString("JSONModelTests")); }
	~StErrors()
	{
		fContext.Flush();
		VErrorProcessLink::Detach();
	}
	std::vector<VError> Codes() const
	{
		std::vector<VError> codes;
		for (const auto& error : fContext.GetContext()->GetErrors())
			codes.push_back(error->GetError());
		return codes;
	}
	// The text of the "p1" parameter of the first error of the code.
	VString P1(VError inCode) const
	{
		VString text;
		if (VErrorBase* error = fContext.GetContext()->Find(inCode))
		{
			if (const VValueSingle* value = error->GetBag()->GetAttribute(StPackedDictionaryKey("p1")))
				value->GetString(text);
		}
		return text;
	}
	void Clear() { fContext.Flush(); }

private:
	StErrorContextInstaller fContext;
};

// The containers alive now, objects plus arrays.
inline int32 LiveContainers() { return VJSONObject::sCount.load() + VJSONArray::sCount.load(); }

// Fails the test when the scope ends with another number of live containers than it began.
class StNoLeak
{
public:
	StNoLeak() : fBefore(LiveContainers()) {}
	~StNoLeak() { EXPECT_EQ(fBefore, LiveContainers()) << "containers leaked or freed twice"; }

private:
	int32 fBefore;
};

inline VJSONValue Num(double inNumber) { return VJSONValue(inNumber); }
inline VJSONValue Str(const char* inText) { return VJSONValue(VString(inText)); }

// An array holding an array holding an array..., inDepth arrays below the one returned.
inline VJSONValue NestedArrays(int inDepth)
{
	VJSONValue root(kJSONTypeArray);
	VJSONValue bottom = root;
	for (int i = 0; i < inDepth; ++i)
	{
		VJSONValue next(kJSONTypeArray);
		bottom.GetArray()->Push(next);
		bottom = next;
	}
	return root;
}

}  // namespace plim::jsonmodel
