#pragma once
// Native JSON objects. A `VJSONObject` may stand in front of a delegate implementing
// `IJSONObject`: every object operation with a hook asks the delegate first, and its
// `EJSONStatus` says whether its answer stands, whether the object's own behaviour runs, or
// whether the operation gives up. A delegate overrides only the hooks it needs; the defaults
// let the object behave as if it had no delegate. `IJSONFunctionContext` is what a delegate
// called as a function receives.

#include <cstddef>
#include <vector>

#include "PlimTypes.h"
#include "VMemoryBuffer.h"
#include "VObject.h"

namespace plim {

class VString;
class VJSONValue;
class VJSONObject;
class VJSONArray;
class VJSONWriter;
class VJSONCloner;
class VJSONStamp;
class VValue;
class IJSONFunctionContext;
// The contexts of a host language that a call carries through without looking at them.
class CDB7JBaseContext;
class VDBLanguageContext;

// The answer of a delegate hook.
enum EJSONStatus : int32
{
	kJSONStatusHandled = 0,		// the delegate's result is used
	kJSONStatusNotHandled = 1,	// the object's built-in behaviour runs
	kJSONStatusFailed = 2		// the operation gives its empty result or an error
};

// The iterator that a delegate may hand out for an iteration over its object.
class IJSONIterator : public IRefCountable
{
public:
	// The next value in outValue and true, or false at the end.
	virtual bool NextValue(VJSONValue& outValue) = 0;
};

class IJSONObject : public IRefCountable
{
public:
	~IJSONObject() override = default;

	virtual EJSONStatus IJSON_GetProperty(const VJSONObject* inObject, const VString& inName, VJSONValue& outValue) const;
	virtual EJSONStatus IJSON_BeginChangeProperties();
	virtual EJSONStatus IJSON_EndChangeProperties();
	virtual EJSONStatus IJSON_SetProperty(VJSONObject* inObject, const VString& inName, const VJSONValue& inValue);
	virtual EJSONStatus IJSON_RemoveProperty(VJSONObject* inObject, const VString& inName);
	virtual bool IJSON_Clear(VJSONObject* inObject);
	// True when IJSON_GetPropertyNames yields no name.
	virtual bool IJSON_IsEmpty(const VJSONObject* inObject) const;
	virtual EJSONStatus IJSON_Stringify(const VJSONObject* inObject, VJSONWriter& inWriter, VString& outText, VError* outError) const;
	virtual EJSONStatus IJSON_Clone(const VJSONObject* inObject, VJSONCloner& inCloner, VJSONValue& outValue, VError* outError) const;
	// 0: no native binary form.
	virtual uint32 IJSON_GetBinarySignature() const;
	// May replace the value (holding the object) that binary JSON writes.
	virtual void IJSON_GetValueToWriteToBuffer(VJSONValue& ioValue) const;
	// Appends a signed 64-bit byte count and the payload. The default throws 'plim' 216 and fails.
	virtual EJSONStatus IJSON_WriteToBuffer(VMemoryBuffer<>& ioBuffer, VError* outError);
	virtual EJSONStatus IJSON_GetPropertyNames(std::vector<VString>& outNames) const;
	// A new typed value for the object, or null.
	virtual VValue* IJSON_CreateVValue() const;
	virtual EJSONStatus IJSON_GetPropertyStamp(const VString& inName, uint32* outStamp) const;
	virtual EJSONStatus IJSON_TouchPropertyStamp(const VString& inName);
	virtual EJSONStatus IJSON_GetDescription(const VJSONObject* inObject, VString& outText) const;
	virtual EJSONStatus IJSON_GetPropertyByIndex(const VJSONObject* inObject, size_t inIndex, VJSONValue& outValue) const;
	// A new iterator (the caller releases it), or null.
	virtual IJSONIterator* IJSON_MakeIterator(const VJSONObject* inObject, size_t inStart, size_t inEnd, bool inToEnd) const;
	virtual EJSONStatus IJSON_TypeOf(const VJSONObject* inObject, const VString& inTypeName, bool* outIsType) const;
	virtual EJSONStatus IJSON_GetClassName(const VJSONObject* inObject, VString& outName) const;
	virtual EJSONStatus IJSON_DeepEqualTo(const VJSONObject* inObject, const VJSONObject* inOther, bool* outEqual) const;
	virtual bool IJSON_IsSharable(const VJSONObject* inObject) const;
	virtual EJSONStatus IJSON_Use(const VJSONObject* inObject) const;
	virtual EJSONStatus IJSON_Unuse(const VJSONObject* inObject) const;
	virtual EJSONStatus IJSON_CallAsFunction(const VJSONObject* inObject, IJSONFunctionContext* inContext);
	virtual EJSONStatus IJSON_SetJSONStamp(VJSONStamp* inStamp);
};

// What a delegate called as a function receives. It lives for one call only.
class IJSONFunctionContext
{
public:
	virtual VJSONObject* GetThisObject() const = 0;
	virtual VJSONArray* GetThisArray() const = 0;
	virtual void SetResult(const VJSONValue& inValue) = 0;
	virtual void GetResult(VJSONValue& outValue) const = 0;
	// A pointer to the call's parameters (borrowed); returns 0.
	virtual int32 GetParametersAsJSONValues(std::vector<VJSONValue>** outParameters) const = 0;
	// A host's own parameter forms; the defaults set nothing and return 1.
	virtual int32 GetParameterListForCommand(void** outList, int* outCount, void** outExtra);
	virtual int32 GetParameterListForMethod(void** outList, int* outCount);
	virtual CDB7JBaseContext* GetBaseContext() const = 0;
	virtual VDBLanguageContext* GetLanguageContext() const = 0;
	virtual ~IJSONFunctionContext() = default;
};

// Whether a plain JSON object or value stands for a formula: its delegate says so through
// IJSON_TypeOf with "Formula".
bool IsObjectAFormula(const VJSONObject* inObject);
bool IsObjectAFormula(const VJSONValue& inValue);

}  // namespace plim
