// SPDX-License-Identifier: MIT
// The bitsliced AES S-box and its inverse, a Boolean circuit. Constant-time.
//
// Ands and xors over bit planes (Boyar and Peralta), no table.
#pragma once

#include "cipher/ct/planes.h"

namespace kaltor::cipher::ct {

// The S-box circuit of Boyar and Peralta (depth 16): a linear layer from the
// byte to 22 signals, a shared inversion in GF(2^4)^2 (34 ANDs), a linear layer
// back to the byte. The middle is the same for the inverse S-box: since
// S(x) = A(x^-1) ^ 0x63, the inverse is x^-1 of A^-1(y ^ 0x63), and only the
// outer layers change. The outer layers are straight-line xor programs for
// those linear maps, found with the Boyar-Peralta distance heuristic: the top
// layers in 23 xors each (the published forward one has 27, and A^-1 in front
// of it would add 16), the bottom layers in 29 and 30 (published: 38); each is
// written output by output, so that few values are live at once. The tests
// check both S-boxes on every byte.
template <class W>
struct SboxSignals {
  W t1, t2, t3, t4, t6, t8, t9, t10, t13, t14, t15, t16, t17, t19, t20, t22, t23, t24, t25, t26,
      t27, u7;
};

template <class W>
struct SboxProducts {
  W m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60, m61, m62, m63;
};

template <class W>
KALTOR_CT_INLINE void sboxMiddle(const SboxSignals<W>& t, SboxProducts<W>& m) {
  const W m1 = t.t13 & t.t6;
  const W m2 = t.t23 & t.t8;
  const W m3 = t.t14 ^ m1;
  const W m4 = t.t19 & t.u7;
  const W m5 = m4 ^ m1;
  const W m6 = t.t3 & t.t16;
  const W m7 = t.t22 & t.t9;
  const W m8 = t.t26 ^ m6;
  const W m9 = t.t20 & t.t17;
  const W m10 = m9 ^ m6;
  const W m11 = t.t1 & t.t15;
  const W m12 = t.t4 & t.t27;
  const W m13 = m12 ^ m11;
  const W m14 = t.t2 & t.t10;
  const W m15 = m14 ^ m11;
  const W m16 = m3 ^ m2;
  const W m17 = m5 ^ t.t24;
  const W m18 = m8 ^ m7;
  const W m19 = m10 ^ m15;
  const W m20 = m16 ^ m13;
  const W m21 = m17 ^ m15;
  const W m22 = m18 ^ m13;
  const W m23 = m19 ^ t.t25;
  const W m24 = m22 ^ m23;
  const W m25 = m22 & m20;
  const W m26 = m21 ^ m25;
  const W m27 = m20 ^ m21;
  const W m28 = m23 ^ m25;
  const W m29 = m28 & m27;
  const W m30 = m26 & m24;
  const W m31 = m20 & m23;
  const W m32 = m27 & m31;
  const W m33 = m27 ^ m25;
  const W m34 = m21 & m22;
  const W m35 = m24 & m34;
  const W m36 = m24 ^ m25;
  const W m37 = m21 ^ m29;
  const W m38 = m32 ^ m33;
  const W m39 = m23 ^ m30;
  const W m40 = m35 ^ m36;
  const W m41 = m38 ^ m40;
  const W m42 = m37 ^ m39;
  const W m43 = m37 ^ m38;
  const W m44 = m39 ^ m40;
  const W m45 = m42 ^ m41;
  m.m46 = m44 & t.t6;
  m.m47 = m40 & t.t8;
  m.m48 = m39 & t.u7;
  m.m49 = m43 & t.t16;
  m.m50 = m38 & t.t9;
  m.m51 = m37 & t.t17;
  m.m52 = m42 & t.t15;
  m.m53 = m45 & t.t27;
  m.m54 = m41 & t.t10;
  m.m55 = m44 & t.t13;
  m.m56 = m40 & t.t23;
  m.m57 = m39 & t.t19;
  m.m58 = m43 & t.t3;
  m.m59 = m38 & t.t22;
  m.m60 = m37 & t.t20;
  m.m61 = m42 & t.t1;
  m.m62 = m45 & t.t4;
  m.m63 = m41 & t.t2;
}

// The S-box on every byte; u0 is the most significant bit. Without `Constant`
// the 0x63 is left out (the rounds take it from their round keys).
template <bool Constant = true, class W>
KALTOR_CT_INLINE void subBytes(W q[8]) {
  const W u0 = q[7], u1 = q[6], u2 = q[5], u3 = q[4];
  const W u4 = q[3], u5 = q[2], u6 = q[1], u7 = q[0];
  SboxSignals<W> t;
  const W s0 = u0 ^ u3;
  t.t1 = s0;
  const W s1 = u0 ^ u5;
  t.t2 = s1;
  const W s2 = u0 ^ u6;
  t.t3 = s2;
  const W s3 = u3 ^ u5;
  t.t4 = s3;
  const W s4 = s2 ^ s3;
  const W s5 = u4 ^ s4;
  const W s7 = u5 ^ s5;
  t.t6 = s7;
  const W s8 = u7 ^ s7;
  t.t8 = s8;
  const W s11 = u1 ^ u2;
  const W s12 = u7 ^ s11;
  t.t9 = s12;
  const W s17 = s7 ^ s11;
  t.t10 = s17;
  t.t13 = s4;
  const W s6 = u1 ^ s5;
  t.t14 = s6;
  const W s9 = s0 ^ s6;
  t.t15 = s9;
  const W s19 = s9 ^ s11;
  t.t16 = s19;
  const W s10 = u7 ^ s9;
  t.t17 = s10;
  const W s14 = u3 ^ s12;
  t.t19 = s14;
  const W s13 = u0 ^ s12;
  t.t20 = s13;
  const W s15 = u6 ^ s12;
  t.t22 = s15;
  const W s16 = s1 ^ s15;
  t.t23 = s16;
  const W s18 = s1 ^ s17;
  t.t24 = s18;
  const W s20 = u0 ^ s19;
  t.t25 = s20;
  const W s21 = u6 ^ s20;
  t.t26 = s21;
  const W s22 = s7 ^ s19;
  t.t27 = s22;
  t.u7 = u7;
  SboxProducts<W> m;
  sboxMiddle(t, m);
  const W b0 = m.m61 ^ m.m62;
  const W b12 = m.m59 ^ b0;
  const W b5 = m.m46 ^ m.m48;
  const W b11 = m.m49 ^ m.m51;
  const W b16 = b5 ^ b11;
  const W b18 = b12 ^ b16;
  const W b19 = m.m58 ^ b18;
  q[0] = b19;
  const W b6 = m.m58 ^ b5;
  const W b13 = m.m54 ^ b6;
  const W b14 = m.m52 ^ b13;
  const W b1 = m.m56 ^ b0;
  const W b2 = m.m55 ^ b1;
  const W b3 = m.m50 ^ b2;
  const W b4 = m.m49 ^ b3;
  const W b9 = m.m52 ^ m.m53;
  const W b10 = b4 ^ b9;
  const W b20 = b2 ^ b10;
  const W b24 = b14 ^ b20;
  const W b25 = b18 ^ b24;
  q[1] = b25;
  const W b15 = m.m60 ^ b14;
  const W b26 = b1 ^ b20;
  const W b27 = m.m57 ^ b26;
  const W b28 = b15 ^ b27;
  q[2] = b28;
  const W b7 = m.m46 ^ m.m47;
  const W b8 = b4 ^ b7;
  const W b17 = b8 ^ b16;
  q[3] = b17;
  q[4] = b8;
  const W b22 = m.m61 ^ b15;
  const W b23 = m.m63 ^ b22;
  q[5] = b23;
  const W b21 = b8 ^ b20;
  q[6] = b21;
  q[7] = b10;
  if constexpr (Constant) {
    // 0x63: planes 0, 1, 5 and 6 complemented.
    q[0] = ~q[0];
    q[1] = ~q[1];
    q[5] = ~q[5];
    q[6] = ~q[6];
  }
}

// The inverse S-box on every byte; without `Constant`, of bytes that already
// had 0x63 added (by the round key).
template <bool Constant = true, class W>
KALTOR_CT_INLINE void invSubBytes(W q[8]) {
  // y ^ 0x63; the rest of A^-1 is in the linear layer.
  W y[8];
  KALTOR_CT_UNROLL
  for (int b = 0; b < 8; ++b) y[b] = q[b];
  if constexpr (Constant) {
    y[0] = ~y[0];
    y[1] = ~y[1];
    y[5] = ~y[5];
    y[6] = ~y[6];
  }
  SboxSignals<W> t;
  const W a1 = y[3] ^ y[4];
  t.t1 = a1;
  const W a7 = y[6] ^ y[7];
  t.t2 = a7;
  const W a2 = y[0] ^ a1;
  const W a3 = y[1] ^ a2;
  t.t3 = a3;
  const W a8 = y[4] ^ a7;
  const W a9 = y[3] ^ a8;
  t.t4 = a9;
  const W a17 = y[2] ^ y[7];
  const W a18 = y[5] ^ a17;
  const W a19 = a8 ^ a18;
  t.t6 = a19;
  t.t8 = a8;
  t.t9 = a2;
  const W a0 = y[0] ^ y[3];
  const W a10 = a0 ^ a7;
  t.t10 = a10;
  const W a16 = a3 ^ a9;
  t.t13 = a16;
  const W a4 = y[4] ^ y[6];
  const W a11 = a3 ^ a4;
  const W a20 = a11 ^ a17;
  t.t14 = a20;
  const W a21 = a1 ^ a20;
  t.t15 = a21;
  const W a12 = a1 ^ a11;
  const W a13 = y[5] ^ a12;
  const W a15 = a2 ^ a13;
  t.t16 = a15;
  t.t17 = a13;
  t.t19 = a12;
  t.t20 = a11;
  t.t22 = a4;
  const W a5 = y[4] ^ y[7];
  t.t23 = a5;
  t.t24 = a0;
  const W a6 = y[5] ^ a1;
  t.t25 = a6;
  const W a14 = y[1] ^ a13;
  t.t26 = a14;
  const W a22 = a10 ^ a21;
  t.t27 = a22;
  t.u7 = a18;
  SboxProducts<W> m;
  sboxMiddle(t, m);
  const W b13 = m.m57 ^ m.m63;
  const W b21 = m.m55 ^ b13;
  const W b22 = m.m61 ^ b21;
  q[0] = b22;
  const W b0 = m.m52 ^ m.m61;
  const W b1 = m.m58 ^ b0;
  const W b2 = m.m62 ^ b1;
  const W b3 = m.m59 ^ b2;
  const W b7 = m.m49 ^ m.m50;
  const W b11 = b3 ^ b7;
  const W b12 = m.m53 ^ b11;
  q[1] = b12;
  const W b4 = m.m54 ^ b3;
  const W b5 = m.m48 ^ b4;
  const W b10 = m.m47 ^ b7;
  const W b14 = b5 ^ b10;
  const W b6 = m.m46 ^ b5;
  const W b8 = m.m51 ^ b4;
  const W b9 = m.m49 ^ b8;
  const W b15 = b6 ^ b9;
  const W b16 = b14 ^ b15;
  q[2] = b16;
  const W b17 = m.m56 ^ b14;
  const W b26 = m.m62 ^ b17;
  const W b27 = b12 ^ b13;
  const W b28 = b16 ^ b27;
  const W b29 = b26 ^ b28;
  q[3] = b29;
  q[4] = b6;
  const W b18 = m.m60 ^ b17;
  const W b19 = m.m57 ^ m.m59;
  const W b20 = b18 ^ b19;
  q[5] = b20;
  const W b23 = b20 ^ b22;
  const W b24 = m.m52 ^ b3;
  const W b25 = b23 ^ b24;
  q[6] = b25;
  q[7] = b9;
}
}  // namespace kaltor::cipher::ct
