// Which vector units the processor has, asked in one place by every kernel
// that picks its code at run time: the record keys (AVX2, AVX-512) and the
// question hash's gathering of the bytes that count (SSSE3, AVX-512 VBMI2).
// SSE2, which every x86-64 processor has, needs no asking: its kernels are
// compiled in.
#pragma once

namespace quizday {

// kAvx512Vbmi2: AVX-512 with its byte instructions and their compress
// (AVX512BW, AVX512VBMI2).
enum class VectorUnit { kBase, kSsse3, kAvx2, kAvx512, kAvx512Vbmi2 };

// Whether this processor has the unit; kBase always.
bool HasVectorUnit(VectorUnit unit);

}  // namespace quizday
