#include "crashreport/guard.h"

#include <windows.h>

namespace {

// An exception registration record as the system walks it (prev, handler),
// followed by what the guard needs to resume. The system only reads the first
// two words.
struct GuardFrame {
  GuardFrame* prev;
  void* handler;
  // __builtin_setjmp's buffer: frame pointer, resume address, stack pointer
  // and two words of spare room.
  void* resume[5];
  uint32_t exceptionCode;
};

GuardFrame* readExceptionList() {
  GuardFrame* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void writeExceptionList(GuardFrame* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

}  // namespace

extern "C" {
// Implemented in assembly below.
[[noreturn]] void svGuardUnwindAndResume(GuardFrame* frame, EXCEPTION_RECORD* record);
[[noreturn]] void svGuardResume(GuardFrame* frame);
EXCEPTION_DISPOSITION __cdecl svGuardHandler(EXCEPTION_RECORD* record, void* establisher,
                                             CONTEXT* context, void* dispatcher);
}

// The system calls this for every exception while the frame is linked (the
// program's images carry no safe-handler table, so any handler is accepted), and
// once more, with an unwinding flag, when some outer handler unwinds past it.
extern "C" EXCEPTION_DISPOSITION __cdecl svGuardHandler(EXCEPTION_RECORD* record,
                                                        void* establisher, CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    return ExceptionContinueSearch;
  }
  GuardFrame* frame = static_cast<GuardFrame*>(establisher);
  frame->exceptionCode = record->ExceptionCode;
  svGuardUnwindAndResume(frame, record);
}

// After RtlUnwind has run the handlers of the frames above ours, the chain
// head is our frame; it is unlinked and the guarded call resumes at its
// setjmp point. Called on the dispatcher's stack; __builtin_longjmp puts the
// stack and frame pointers of guardedCall back.
extern "C" void svGuardResume(GuardFrame* frame) {
  writeExceptionList(frame->prev);
  __builtin_longjmp(frame->resume, 1);
}

// RtlUnwind does not promise to keep ebx, esi, edi or ebp (the Microsoft
// runtime saves them itself around the call), so the call is made from
// assembly that reloads its arguments from the stack afterwards instead of
// trusting any register. Like the runtime, it passes its own return point as
// the target address.
asm(".text\n"
    ".globl _svGuardUnwindAndResume\n"
    ".def _svGuardUnwindAndResume; .scl 2; .type 32; .endef\n"
    "_svGuardUnwindAndResume:\n"
    "  movl 4(%esp), %eax\n"      // frame
    "  movl 8(%esp), %ecx\n"      // record
    "  pushl $0\n"                // return value
    "  pushl %ecx\n"              // exception record
    "  pushl $1f\n"               // target address
    "  pushl %eax\n"              // target frame
    "  call _RtlUnwind@16\n"
    "1:\n"
    "  movl 4(%esp), %eax\n"
    "  pushl %eax\n"
    "  call _svGuardResume\n"
    "  int3\n");

__attribute__((noinline)) GuardResult guardedCall(GuardedFunction function, void* context) {
  GuardResult result = {false, 0, 0};
  if (function == nullptr) return result;
  GuardFrame frame;
  frame.prev = readExceptionList();
  frame.handler = reinterpret_cast<void*>(&svGuardHandler);
  frame.exceptionCode = 0;
  GuardFrame* volatile linked = &frame;
  if (__builtin_setjmp(frame.resume) != 0) {
    // Resumed from the handler, which has unlinked the frame already.
    asm volatile("fnclex");
    result.faulted = true;
    result.exceptionCode = linked->exceptionCode;
    return result;
  }
  writeExceptionList(&frame);
  intptr_t (*volatile call)(void*) = function;
  result.value = call(context);
  writeExceptionList(frame.prev);
  return result;
}
