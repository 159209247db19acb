/*
 * Gives each delegate hook a default, so that a delegate overrides only what it supports. Most
 * defaults decline with kJSONStatusNotHandled and leave their outputs untouched; the hooks that
 * return a pointer, a flag or a number answer with a neutral value instead. The formula test at
 * the end shows the calling side: it finds the delegate of an object and asks it through
 * IJSON_TypeOf.
 */
#include "IJSONObject.h"

#include "VError.h"
#include "VJSONValue.h"

namespace plim {

// The defaults: nothing handled, so the object's own behaviour runs.

EJSONStatus IJSONObject::IJSON_GetProperty(const VJSONObject*, const VString&, VJSONValue&) const
{
	return kJSONStatusNotHandled;
}

EJSONStatus IJSONObject::IJSON_BeginChangeProperties() { return kJSONStatusNotHandled; }

EJSONStatus IJSONObject::IJSON_EndChangeProperties() { return kJSONStatusNotHandled; }

EJSONStatus IJSONObject::IJSON_SetProperty(VJSONObject*, const VString&, const VJSONValue&)
{
	return kJSONStatusNotHandled;
}

EJSONStatus IJSONObject::IJSON_RemoveProperty(VJSONObject*, const VString&) { return kJSONStatusNotHandled; }

bool IJSONObject::IJSON_Clear(VJSONObject*) { return true; }

// Calls the virtual IJSON_GetPropertyNames and ignores its status, so a delegate that overrides
// neither hook counts as empty. Building the whole list just to test it is costly when there are
// many names; such a delegate can override this hook too.
bool IJSONObject::IJSON_IsEmpty(const VJSONObject*) const
{
	std::vector<VString> names;
	IJSON_GetPropertyNames(names);
	return names.empty();
}

EJSONStatus IJSONObject::IJSON_Stringify(const VJSONObject*, VJSONWriter&, VString&, VError*) const
{
	return kJSONStatusNotHandled;
}

EJSONStatus IJSONObject::IJSON_Clone(const VJSONObject*, VJSONCloner&, VJSONValue&, VError*) const
{
	return kJSONStatusNotHandled;
}

uint32 IJSONObject::IJSON_GetBinarySignature() const { return 0; }

void IJSONObject::IJSON_GetValueToWriteToBuffer(VJSONValue&) const {}

// This default fails instead of declining. A delegate that returns a non-zero
// IJSON_GetBinarySignature therefore needs its own version of this hook as well.
EJSONStatus IJSONObject::IJSON_WriteToBuffer(VMemoryBuffer<>&, VError*)
{
	_ThrowError(MakeKernelError(216));
	return kJSONStatusFailed;
}

EJSONStatus IJSONObject::IJSON_GetPropertyNames(std::vector<VString>&) const { return kJSONStatusNotHandled; }

VValue* IJSONObject::IJSON_CreateVValue() const { return nullptr; }

EJSONStatus IJSONObject::IJSON_GetPropertyStamp(const VString&, uint32*) const { return kJSONStatusNotHandled; }

EJSONStatus IJSONObject::IJSON_TouchPropertyStamp(const VString&) { return kJSONStatusNotHandled; }

EJSONStatus IJSONObject::IJSON_GetDescription(const VJSONObject*, VString&) const { return kJSONStatusNotHandled; }

EJSONStatus IJSONObject::IJSON_GetPropertyByIndex(const VJSONObject*, size_t, VJSONValue&) const
{
	return kJSONStatusNotHandled;
}

IJSONIterator* IJSONObject::IJSON_MakeIterator(const VJSONObject*, size_t, size_t, bool) const { return nullptr; }

EJSONStatus IJSONObject::IJSON_TypeOf(const VJSONObject*, const VString&, bool*) const { return kJSONStatusNotHandled; }

EJSONStatus IJSONObject::IJSON_GetClassName(const VJSONObject*, VString&) const { return kJSONStatusNotHandled; }

EJSONStatus IJSONObject::IJSON_DeepEqualTo(const VJSONObject*, const VJSONObject*, bool*) const
{
	return kJSONStatusNotHandled;
}

bool IJSONObject::IJSON_IsSharable(const VJSONObject*) const { return false; }

// Use and Unuse fail by default rather than decline, in line with IJSON_IsSharable answering
// false. A delegate that becomes sharable has to override all three together.
EJSONStatus IJSONObject::IJSON_Use(const VJSONObject*) const { return kJSONStatusFailed; }

EJSONStatus IJSONObject::IJSON_Unuse(const VJSONObject*) const { return kJSONStatusFailed; }

EJSONStatus IJSONObject::IJSON_CallAsFunction(const VJSONObject*, IJSONFunctionContext*) { return kJSONStatusNotHandled; }

EJSONStatus IJSONObject::IJSON_SetJSONStamp(VJSONStamp*) { return kJSONStatusNotHandled; }

// Nothing is stored through the pointers, so a caller has to test the result before it reads them.
int32 IJSONFunctionContext::GetParameterListForCommand(void**, int*, void**) { return 1; }

int32 IJSONFunctionContext::GetParameterListForMethod(void**, int*) { return 1; }

bool IsObjectAFormula(const VJSONObject* inObject)
{
	if (inObject == nullptr || inObject->GetDelegate() == nullptr)
		return false;
	// The hook's status is not looked at. A delegate that declines leaves the flag as it was, so
	// this starting value is what makes the answer false.
	bool isType = false;
	inObject->GetDelegate()->IJSON_TypeOf(inObject, VString("Formula"), &isType);
	return isType;
}

bool IsObjectAFormula(const VJSONValue& inValue) { return IsObjectAFormula(inValue.GetObject()); }

}  // namespace plim
