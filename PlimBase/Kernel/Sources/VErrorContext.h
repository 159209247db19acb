#pragma once
// Error contexts. Each task keeps the errors pushed on it in a stack of `VErrorContext`s, its
// `VErrorTaskContext`. A scope opens a context with `StErrorContextInstaller`: errors pushed
// meanwhile land there and, when the scope ends, are kept (moved into the enclosing context) or
// dropped. A silent context announces nothing when errors are pushed and hands its kept errors
// to the logger when it closes; a filtered code makes its context silent and disposable.

#include <vector>

#include "VError.h"

namespace plim
{

class VJSONValue;

class VErrorContext : public VObject, public IRefCountable
{
public:
	// Empty, no parameters, not silent, keeping its errors.
	VErrorContext(bool inKeepingErrors = true, bool inSilent = false);
	// Keeps, not silent, no filter; a clone of the parameters and the source's errors.
	VErrorContext(const VErrorContext& inOther);
	VErrorContext& operator=(const VErrorContext&) = delete;
	~VErrorContext() override;

	// Appends the error (retained) after merging this context's parameters into its bag.
	bool PushError(VErrorBase* inError);
	// Appends the other context's errors the same way and takes its failed-for-memory flag.
	void PushErrors(const VErrorContext& inOther);
	// Releases every error and clears failed-for-memory.
	void Flush();

	VValueBag* GetParametersForPushedErrors(bool inCreate);

	void AddErrorToFilter(VError inError);
	bool IsErrorFiltered(VError inError) const;
	bool HasFilter() const { return !fFilter.empty(); }

	// Not retained; null when empty.
	VErrorBase* GetFirst() const;
	VErrorBase* GetLast() const;
	VError GetLastError() const;
	VErrorBase* Find(VError inError) const;
	// True when some error has one of the codes; the list ends at the first 0.
	template <class... Codes> bool FindAny(VError inFirst, Codes... inOthers) const
	{
		const VError codes[] = {inFirst, VError(inOthers)..., 0};
		return _FindAny(codes);
	}

	bool IsEmpty() const { return fErrors.empty(); }
	size_t GetErrorCount() const { return fErrors.size(); }
	const std::vector<VRefPtr<VErrorBase>>& GetErrors() const { return fErrors; }

	bool IsSilent() const { return fSilent; }
	void SetSilent(bool inSilent) { fSilent = inSilent; }
	bool IsKeepingErrors() const { return fKeep; }
	void SetKeepingErrors(bool inKeep) { fKeep = inKeep; }
	bool FailedForMemory() const { return fFailedForMemory; }
	void SetFailedForMemory(bool inFailed) { fFailedForMemory = inFailed; }

	// Each error, in order, to the process logger.
	void SendErrorsToLogger() const;
	// Builds each error's dump text; whether the context holds errors.
	bool DebugDisplay() const;

	// One element "error" per error; LoadFromBag appends the errors it reads.
	VError SaveToBag(VValueBag& ioBag) const;
	VError LoadFromBag(const VValueBag& inBag);
	// Undefined when empty, else an array of {"message", "componentSignature", "errCode"}.
	void SaveToJSONArray(VJSONValue& outValue) const;

private:
	bool _FindAny(const VError* inCodes) const;
	bool _Append(VErrorBase* inError);

	std::vector<VRefPtr<VErrorBase>> fErrors;
	std::vector<VError> fFilter;
	VValueBag* fParameters;
	bool fFailedForMemory;
	bool fSilent;
	bool fKeep;
};

// A task's stack of error contexts, bottom first.
class VErrorTaskContext : public VObject, public IRefCountable
{
public:
	VErrorTaskContext();
	VErrorTaskContext(const VErrorTaskContext&) = delete;
	VErrorTaskContext& operator=(const VErrorTaskContext&) = delete;
	~VErrorTaskContext() override;

	// Stores the error on the top context (creating a bottom context when the stack is empty)
	// and tells whether a context silences it. False when it could not be stored.
	bool PushError(VErrorBase* inError, bool* outSilent);

	// A context pushed on the stack, with one reference for the caller; null when out of memory.
	VErrorContext* PushNewContext(bool inKeepingErrors, bool inSilent);
	// Closes the top context: keeps its errors in the context below, or drops them.
	void PopContext();
	// Takes back the caller's reference to a closed context, keeping a clean one for reuse.
	void RecycleContext(VErrorContext* inContext);
	// Moves the top context's kept errors down (logging them first when asked) and empties it.
	void MergeAndFlushLastContext(bool inSilent);

	void PushErrorsFromContext(const VErrorContext* inContext);
	void PushErrorsFromBag(const VValueBag& inBag);
	void GetErrors(VErrorContext& outContext) const;

	// Adds one element "__ERROR" per error of the current task, bottom context first.
	static void BuildErrorStack(VValueBag& ioBag);

	VError GetLastError() const;
	VErrorBase* GetLast() const;
	VErrorBase* GetFirst() const;
	VErrorBase* Find(VError inError) const;
	bool IsErrorFiltered(VError inError) const;
	bool FailedForMemory() const;
	// Flushes the top context only.
	void Flush();

	// The current task's error stack, made on the first request with inCreate; null without a
	// task manager or a current task. The error entry points of tasks stand on these.
	static VErrorTaskContext* GetCurrent(bool inCreate);
	// Pushes on the current task (the context retains the error) and, unless a context silences
	// it, reports it (ReportThrownError). False when nothing was stored.
	static bool PushErrorOnCurrentTask(VErrorBase* inError);
	// The same, then releases the caller's reference.
	static bool PushRetainedErrorOnCurrentTask(VErrorBase* inError);

	size_t GetContextCount() const { return fStack.size(); }
	VErrorContext* GetTopContext() const { return fStack.empty() ? nullptr : fStack.back().Get(); }

private:
	VErrorContext* fSpare;
	std::vector<VRefPtr<VErrorContext>> fStack;
};

// Opens an error context for a scope. Must be destroyed on the task that made it, in reverse
// order of creation.
class StErrorContextInstaller
{
public:
	StErrorContextInstaller(bool inKeepingErrors = true, bool inSilentContext = false);
	// A keeping, not silent context that filters the listed codes (the list ends at the first 0
	// after the first code, which is always taken).
	template <class... Codes> StErrorContextInstaller(VError inFirst, VError inSecond, Codes... inOthers)
	{
		_Init(true, false);
		const VError codes[] = {inSecond, VError(inOthers)..., 0};
		_AddFilters(inFirst, codes);
	}
	StErrorContextInstaller(const StErrorContextInstaller&) = delete;
	StErrorContextInstaller& operator=(const StErrorContextInstaller&) = delete;
	~StErrorContextInstaller();

	VErrorContext* GetContext() const { return fContext; }
	VError GetLastError() const { return fContext != nullptr ? fContext->GetLastError() : 0; }
	void Flush()
	{
		if (fContext != nullptr)
			fContext->Flush();
	}

private:
	void _Init(bool inKeepingErrors, bool inSilentContext);
	void _AddFilters(VError inFirst, const VError* inOthers);

	VErrorTaskContext* fTaskContext = nullptr;
	VErrorContext* fContext = nullptr;
	bool fSilent = false;
};

// Announces an error that was pushed and not silenced to the debug manager, which logs it to the
// process logger (while its messages are enabled, from the process's start-up on).
void ReportThrownError(VErrorBase* inError);

} // namespace plim
