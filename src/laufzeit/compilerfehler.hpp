#pragma once
// The coroutine faults of GCC 12 (seen with 12.2) that shape code in this project, in one place;
// nothing to include. Each site that takes a shape for their sake names the rule it follows, and
// tests/laufzeit/compilerfehler_test.cpp runs each shape with counted values, so a compiler that
// breaks the shapes too fails there. Once the project's compiler no longer has the faults, the
// rules can go.
//
// 1. A temporary with a destructor that is made inside a co_await expression (a closure with
//    captures handed to `laufzeit::blockierend(...)`, a shared_ptr, a string) is destroyed twice
//    when the coroutine resumes: a double free, or a capture used after it was freed.
//    Rule: name it before the co_await and move it in:
//        auto arbeit = [..] { .. };
//        auto e = co_await laufzeit::blockierend(std::move(arbeit));
//
// 2. A co_await inside a conditional expression (`b ? co_await x() : co_await y()`) may yield a
//    mangled result when the result has a destructor.
//    Rule: await in the branches of an if and use the result in each branch.
//
// 3. At -O2, GCC 12 pairs the aligned allocation of a coroutine frame with the frame's own
//    operator delete and warns that they do not match (-Wmismatched-new-delete); they are boost's
//    matching pair. Rule: that warning is off for the whole project (KELBO_WARNUNGEN in
//    CMakeLists.txt), never per file.
