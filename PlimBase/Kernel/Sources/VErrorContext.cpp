/*
 * Collects the errors pushed on a task in a stack of contexts and decides, when a context closes,
 * whether they move down, go to the logger or vanish. PushErrorOnCurrentTask finds the task's
 * stack, stores the error in the top context and reports it only when no silent context or filter
 * stops it. StErrorContextInstaller pushes a context for a scope; its destructor pops that context
 * and then recycles it, and needs that order. Errors are shared between contexts by reference, so
 * parameters merged into one show up wherever it is held.
 */
#include "VErrorContext.h"

#include <mutex>
#include <new>

#include "VDebugMgr.h"
#include "VJSONValue.h"
#include "VLogger.h"
#include "VTask.h"

namespace plim
{

namespace
{

// Splits the component into four letters, highest byte first: 0x706C696D gives 0x70, 0x6C, 0x69
// and 0x6D, that is "plim". The fifth byte is the 0 that ends the C string.
void ComponentText(VError inError, VString& outText)
{
	uint32 component = ErrorComponent(inError);
	const char letters[5] = {char(component >> 24), char(component >> 16), char(component >> 8),
	                         char(component), 0};
	outText.FromCString(letters);
}

void LogError(ILogger* inLogger, VErrorBase* inError)
{
	if (inLogger != nullptr && inError != nullptr)
		inLogger->LogErrorIfNecessary(inError);
}

} // namespace

void ReportThrownError(VErrorBase* inError)
{
	// The debug manager logs it, and keeps an error raised while it reports one on the same
	// task (by the logger or the bag code under it) from being reported again.
	VDebugMgr::Get()->ErrorThrown(inError);
}

// ---------------------------------------------------------------------------------------------
// VErrorContext

VErrorContext::VErrorContext(bool inKeepingErrors, bool inSilent)
    : fParameters(nullptr), fFailedForMemory(false), fSilent(inSilent), fKeep(inKeepingErrors)
{
}

// The errors are shared with the source, not cloned, and the reference count starts afresh. The
// filter is left behind, which PopContext relies on to leave a plain context at the bottom of the
// stack.
VErrorContext::VErrorContext(const VErrorContext& inOther)
    : VObject(inOther), IRefCountable(),
      fParameters(inOther.fParameters != nullptr ? inOther.fParameters->Clone() : nullptr),
      fFailedForMemory(false), fSilent(false), fKeep(true)
{
	PushErrors(inOther);
}

VErrorContext::~VErrorContext() { ReleaseRefCountable(&fParameters); }

// The merge writes into the error's own bag before the append, so it has taken effect even when
// the list then cannot grow and the result is false.
bool VErrorContext::_Append(VErrorBase* inError)
{
	// The context's parameters win over the error's own attributes of the same name.
	if (fParameters != nullptr)
		VErrorBase::MergeParameters(inError->GetBag(), fParameters);
	try
	{
		fErrors.emplace_back(inError);
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
	return true;
}

bool VErrorContext::PushError(VErrorBase* inError)
{
	if (inError == nullptr)
		return false;
	// The flag is set before the append, so a memory error is remembered even if there is no room
	// to store it.
	if (inError->GetError() == VE_MEMORY_FULL)
		fFailedForMemory = true;
	return _Append(inError);
}

void VErrorContext::PushErrors(const VErrorContext& inOther)
{
	// Without this test the loop would append to the vector it is walking, which invalidates its
	// iterators.
	if (&inOther == this)
		return;
	for (const VRefPtr<VErrorBase>& error : inOther.fErrors)
		_Append(error.Get());
	// The flag is replaced, not combined: after several contexts are pushed in turn, it is that of
	// the last one.
	fFailedForMemory = inOther.fFailedForMemory;
}

// Parameters, filter and the silent and keeping modes survive, so the context goes on working for
// its scope.
void VErrorContext::Flush()
{
	fErrors.clear();
	fFailedForMemory = false;
}

// The context keeps ownership of the bag. Null with inCreate means that memory ran out. Parameters
// reach an error only when it is appended, so those set later do not touch errors already stored.
VValueBag* VErrorContext::GetParametersForPushedErrors(bool inCreate)
{
	if (fParameters == nullptr && inCreate)
		fParameters = new (std::nothrow) VValueBag;
	return fParameters;
}

void VErrorContext::AddErrorToFilter(VError inError) { fFilter.push_back(inError); }

bool VErrorContext::IsErrorFiltered(VError inError) const
{
	for (VError code : fFilter)
		if (code == inError)
			return true;
	return false;
}

VErrorBase* VErrorContext::GetFirst() const { return fErrors.empty() ? nullptr : fErrors.front().Get(); }

VErrorBase* VErrorContext::GetLast() const { return fErrors.empty() ? nullptr : fErrors.back().Get(); }

VError VErrorContext::GetLastError() const { return fErrors.empty() ? 0 : fErrors.back()->GetError(); }

VErrorBase* VErrorContext::Find(VError inError) const
{
	for (const VRefPtr<VErrorBase>& error : fErrors)
		if (error->GetError() == inError)
			return error.Get();
	return nullptr;
}

bool VErrorContext::_FindAny(const VError* inCodes) const
{
	for (const VRefPtr<VErrorBase>& error : fErrors)
		for (const VError* code = inCodes; *code != 0; ++code)
			if (error->GetError() == *code)
				return true;
	return false;
}

void VErrorContext::SendErrorsToLogger() const
{
	ILogger* logger = VErrorProcessLink::GetLogger();
	for (const VRefPtr<VErrorBase>& error : fErrors)
		LogError(logger, error.Get());
}

bool VErrorContext::DebugDisplay() const
{
	for (const VRefPtr<VErrorBase>& error : fErrors)
	{
		VString text;
		error->DumpToString(text);
	}
	return !fErrors.empty();
}

VError VErrorContext::SaveToBag(VValueBag& ioBag) const
{
	for (const VRefPtr<VErrorBase>& error : fErrors)
	{
		VValueBag* child = new VValueBag;
		error->SaveToBag(*child);
		ioBag.AddElement(ErrorBagKeys::error, child);
		child->Release();
	}
	return 0;
}

// Errors are stored directly, not through _Append: no parameters are merged and a memory error
// read here does not set the failed-for-memory flag. When memory runs out midway, the errors read
// so far stay.
VError VErrorContext::LoadFromBag(const VValueBag& inBag)
{
	const VBagArray* errors = inBag.GetElements(ErrorBagKeys::error);
	if (errors == nullptr)
		return 0;
	try
	{
		// Bag arrays count from 1, so the last index is the count itself.
		for (int32 i = 1; i <= int32(errors->GetCount()); ++i)
		{
			VValueBag* child = errors->RetainNth(i);
			VRefPtr<VErrorBase> error(new VErrorBase, true);
			error->LoadFromBag(*child);
			child->Release();
			fErrors.push_back(std::move(error));
		}
	}
	catch (const std::bad_alloc&)
	{
		return VE_MEMORY_FULL;
	}
	return 0;
}

void VErrorContext::SaveToJSONArray(VJSONValue& outValue) const
{
	if (fErrors.empty())
	{
		outValue.SetUndefined();
		return;
	}
	VJSONArray* array = new VJSONArray(false);
	for (const VRefPtr<VErrorBase>& error : fErrors)
	{
		VJSONObject* object = new VJSONObject(nullptr, false, nullptr);
		VString text;
		error->GetErrorDescription(text);
		object->SetProperty(VString("message"), VJSONValue(text));
		ComponentText(error->GetError(), text);
		object->SetProperty(VString("componentSignature"), VJSONValue(text));
		// The code is split in two: error 600 of component 'plim' gives errCode 600 and
		// componentSignature "plim". Number and signature are needed together to identify an
		// error.
		object->SetProperty(VString("errCode"), VJSONValue(double(ErrorNumber(error->GetError()))));
		array->Push(VJSONValue(object));
		object->Release();
	}
	outValue.SetArray(array);
	array->Release();
}

// ---------------------------------------------------------------------------------------------
// VErrorTaskContext

VErrorTaskContext::VErrorTaskContext() : fSpare(new (std::nothrow) VErrorContext) {}

VErrorTaskContext::~VErrorTaskContext()
{
	fStack.clear();
	ReleaseRefCountable(&fSpare);
}

bool VErrorTaskContext::PushError(VErrorBase* inError, bool* outSilent)
{
	if (outSilent != nullptr)
		*outSilent = false;
	if (inError == nullptr)
		return false;
	try
	{
		// The bottom context keeps its errors and is not silent, so an error pushed outside any
		// scope is stored and reported. The second argument hands over the new object's reference.
		if (fStack.empty())
			fStack.emplace_back(new VErrorContext(true, false), true);
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
	VErrorContext* top = fStack.back().Get();
	if (!top->PushError(inError))
		return false;

	// The nearest silent context silences the error; a filter on the way turns the top context
	// into a silent one that drops its errors.
	bool silent = false;
	VError code = inError->GetError();
	// The walk goes from the top down and stops at the first context that decides. A silent top
	// context therefore ends it before any filter is looked at, its own included.
	for (auto context = fStack.rbegin(); context != fStack.rend(); ++context)
	{
		if ((*context)->IsSilent())
		{
			silent = true;
			break;
		}
		if ((*context)->IsErrorFiltered(code))
		{
			// Dropping concerns the whole top context, not just this error: if it already held two
			// others, all three vanish when PopContext closes it, and none is logged by it. Until
			// then they can still be read.
			top->SetSilent(true);
			top->SetKeepingErrors(false);
			silent = true;
			break;
		}
	}
	if (outSilent != nullptr)
		*outSilent = silent;
	return true;
}

VErrorTaskContext* VErrorTaskContext::GetCurrent(bool inCreate)
{
	return VTask::GetErrorContext(inCreate);
}

bool VErrorTaskContext::PushErrorOnCurrentTask(VErrorBase* inError)
{
	if (inError == nullptr)
		return false;
	VErrorTaskContext* context = GetCurrent(true);
	if (context == nullptr)
		return false;
	bool silent = false;
	bool stored = context->PushError(inError, &silent);
	if (stored && !silent)
		ReportThrownError(inError);
	return stored;
}

// The caller's reference is used up even when nothing was stored, so the pointer must not be used
// afterwards unless the caller holds another reference.
bool VErrorTaskContext::PushRetainedErrorOnCurrentTask(VErrorBase* inError)
{
	bool stored = PushErrorOnCurrentTask(inError);
	if (inError != nullptr)
		inError->Release();
	return stored;
}

VErrorContext* VErrorTaskContext::PushNewContext(bool inKeepingErrors, bool inSilent)
{
	VErrorContext* context = fSpare;
	if (context != nullptr)
	{
		fSpare = nullptr;
		context->SetKeepingErrors(inKeepingErrors);
		context->SetSilent(inSilent);
		// The rest of a spare's state was checked by RecycleContext, but an empty context can
		// still carry this flag from its former use.
		context->SetFailedForMemory(false);
	}
	else
	{
		context = new (std::nothrow) VErrorContext(inKeepingErrors, inSilent);
		if (context == nullptr)
			return nullptr;
	}
	try
	{
		// The stack takes its own reference; the one from the spare or from new belongs to the
		// caller, who gives it back through RecycleContext.
		fStack.emplace_back(context);
	}
	catch (const std::bad_alloc&)
	{
		context->Release();
		return nullptr;
	}
	return context;
}

void VErrorTaskContext::PopContext()
{
	if (fStack.empty())
		return;
	// This extra reference keeps the context alive after pop_back, while its errors are still
	// being logged and moved.
	VRefPtr<VErrorContext> top = fStack.back();
	if (top->IsEmpty() || !top->IsKeepingErrors())
	{
		fStack.pop_back();
		return;
	}
	if (fStack.size() == 1)
	{
		// The bottom context stays, as a clean copy that keeps and is not silent.
		if (top->IsSilent())
			top->SendErrorsToLogger();
		// The copy takes the closed context's place, so the filter does not outlive its scope, and
		// the installer can give its own context back without touching the stack.
		VErrorContext* copy = new (std::nothrow) VErrorContext(*top);
		if (copy != nullptr)
			fStack.back().Adopt(copy);
		else
		{
			// Without memory for a copy the same object stays as the bottom context, so its modes
			// are reset by hand; its filter remains.
			top->SetSilent(false);
			top->SetKeepingErrors(true);
		}
		return;
	}
	fStack.pop_back();
	VErrorContext* below = fStack.back().Get();
	// When the context below is silent too, logging is left to its own closing, so the errors are
	// not sent twice. With a silent context of two errors over one that is not silent, both are
	// logged here and then moved.
	if (top->IsSilent() && !below->IsSilent())
		top->SendErrorsToLogger();
	below->PushErrors(*top);
}

void VErrorTaskContext::RecycleContext(VErrorContext* inContext)
{
	if (inContext == nullptr)
		return;
	// A count of 1 means that only the caller's reference is left. That holds only after
	// PopContext, since the stack's reference would make it 2 and the context would not be reused.
	if (fSpare == nullptr && inContext->IsEmpty() && !inContext->HasFilter() &&
	    inContext->GetParametersForPushedErrors(false) == nullptr && inContext->GetRefCount() == 1)
		fSpare = inContext;
	else
		inContext->Release();
}

void VErrorTaskContext::MergeAndFlushLastContext(bool inSilent)
{
	if (fStack.empty())
		return;
	VErrorContext* top = fStack.back().Get();
	if (!top->IsEmpty() && top->IsKeepingErrors())
	{
		if (inSilent)
			top->SendErrorsToLogger();
		if (fStack.size() > 1)
			fStack[fStack.size() - 2]->PushErrors(*top);
		else
		{
			VErrorContext* copy = new (std::nothrow) VErrorContext(*top);
			if (copy != nullptr)
			{
				try
				{
					// The copy goes beneath the top context, which stays in place because an
					// installer may still point to it. The stack grows from one context to two.
					fStack.emplace(fStack.begin(), copy, true);
				}
				catch (const std::bad_alloc&)
				{
					copy->Release();
				}
			}
			top = fStack.back().Get();
		}
	}
	// This also runs when the errors were not moved, so those of a context that does not keep are
	// dropped here.
	top->Flush();
	top->SetSilent(inSilent);
}

void VErrorTaskContext::PushErrorsFromContext(const VErrorContext* inContext)
{
	if (inContext == nullptr)
		return;
	for (const VRefPtr<VErrorBase>& error : inContext->GetErrors())
		PushError(error.Get(), nullptr);
}

// Reads the elements that VErrorContext::SaveToBag writes. Each error passes through PushError, so
// filters and parameters apply, but nothing is reported to the debug manager.
void VErrorTaskContext::PushErrorsFromBag(const VValueBag& inBag)
{
	const VBagArray* errors = inBag.GetElements(ErrorBagKeys::error);
	if (errors == nullptr)
		return;
	for (int32 i = 1; i <= int32(errors->GetCount()); ++i)
	{
		VValueBag* child = errors->RetainNth(i);
		VErrorBase* error = new VErrorBase;
		error->LoadFromBag(*child);
		child->Release();
		PushError(error, nullptr);
		error->Release();
	}
}

void VErrorTaskContext::GetErrors(VErrorContext& outContext) const
{
	for (const VRefPtr<VErrorContext>& context : fStack)
		outContext.PushErrors(*context);
}

void VErrorTaskContext::BuildErrorStack(VValueBag& ioBag)
{
	VErrorTaskContext* taskContext = VErrorTaskContext::GetCurrent(false);
	if (taskContext == nullptr)
		return;
	VErrorContext all(true, false);
	taskContext->GetErrors(all);
	static const StPackedDictionaryKey kErrorElement("__ERROR");
	static const StBagKeyNoDefault<VString, VString> kMessage("message");
	static const StBagKeyNoDefault<VString, VString> kComponentSignature("componentSignature");
	static const StBagKeyNoDefault<int, VLong> kErrCode("errCode");
	for (const VRefPtr<VErrorBase>& error : all.GetErrors())
	{
		VValueBag* child = new VValueBag;
		VString text;
		error->GetErrorDescription(text);
		kMessage.Set(child, text);
		ComponentText(error->GetError(), text);
		kComponentSignature.Set(child, text);
		kErrCode.Set(child, int(ErrorNumber(error->GetError())));
		ioBag.AddElement(kErrorElement, child);
		child->Release();
	}
}

// Only the top context counts here, while GetLast searches downwards. Inside a fresh scope above a
// context with errors this gives 0, yet GetLast still finds an error.
VError VErrorTaskContext::GetLastError() const { return fStack.empty() ? 0 : fStack.back()->GetLastError(); }

VErrorBase* VErrorTaskContext::GetLast() const
{
	for (auto context = fStack.rbegin(); context != fStack.rend(); ++context)
		if (!(*context)->IsEmpty())
			return (*context)->GetLast();
	return nullptr;
}

VErrorBase* VErrorTaskContext::GetFirst() const
{
	for (const VRefPtr<VErrorContext>& context : fStack)
		if (!context->IsEmpty())
			return context->GetFirst();
	return nullptr;
}

VErrorBase* VErrorTaskContext::Find(VError inError) const
{
	for (const VRefPtr<VErrorContext>& context : fStack)
		if (VErrorBase* error = context->Find(inError))
			return error;
	return nullptr;
}

// Asks every context and ignores silence, unlike PushError, whose walk ends at the first silent
// context.
bool VErrorTaskContext::IsErrorFiltered(VError inError) const
{
	for (const VRefPtr<VErrorContext>& context : fStack)
		if (context->IsErrorFiltered(inError))
			return true;
	return false;
}

bool VErrorTaskContext::FailedForMemory() const
{
	return !fStack.empty() && fStack.back()->FailedForMemory();
}

void VErrorTaskContext::Flush()
{
	if (!fStack.empty())
		fStack.back()->Flush();
}

// ---------------------------------------------------------------------------------------------
// StErrorContextInstaller

StErrorContextInstaller::StErrorContextInstaller(bool inKeepingErrors, bool inSilentContext)
{
	_Init(inKeepingErrors, inSilentContext);
}

void StErrorContextInstaller::_Init(bool inKeepingErrors, bool inSilentContext)
{
	fSilent = inSilentContext;
	fTaskContext = VErrorTaskContext::GetCurrent(true);
	// Without a task stack the installer owns a context of its own, and PushErrorOnCurrentTask,
	// which finds no stack either, stores nothing in it.
	if (fTaskContext != nullptr)
		fContext = fTaskContext->PushNewContext(inKeepingErrors, inSilentContext);
	else
		fContext = new (std::nothrow) VErrorContext(inKeepingErrors, inSilentContext);
}

void StErrorContextInstaller::_AddFilters(VError inFirst, const VError* inOthers)
{
	if (fContext == nullptr)
		return;
	fContext->AddErrorToFilter(inFirst);
	for (const VError* code = inOthers; *code != 0; ++code)
		fContext->AddErrorToFilter(*code);
}

StErrorContextInstaller::~StErrorContextInstaller()
{
	// Null means that no context was pushed. Popping here would close the context of an enclosing
	// scope.
	if (fContext == nullptr)
		return;
	if (fTaskContext != nullptr)
	{
		fTaskContext->PopContext();
		fTaskContext->RecycleContext(fContext);
	}
	else
		fContext->Release();
}

} // namespace plim
