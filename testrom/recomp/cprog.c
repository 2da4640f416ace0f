/* Compiler-made code for the translator: recursion, loops over arrays, a
 * dense switch (a jump table), calls through a function pointer. Results
 * go to the mailbox. */
typedef unsigned int u32;

#define MAILBOX ((volatile u32 *)0x80100000)

static u32 table[64];

__attribute__((noinline)) int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) int classify(int x) {
    switch (x) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 37;
    case 3: return 41;
    case 4: return 53;
    case 5: return 67;
    case 6: return 79;
    case 7: return 83;
    default: return -1;
    }
}

// Cases with different work each: a table of code addresses.
__attribute__((noinline)) u32 step(u32 op, u32 x) {
    switch (op) {
    case 0: x += 17; break;
    case 1: x ^= x >> 5; break;
    case 2: x = x * 9 + 1; break;
    case 3: x = fib((int)(x & 7)); break;
    case 4: x -= 1234567; break;
    case 5: x = (x << 7) | (x >> 25); break;
    case 6: x = ~x; break;
    case 7: x = x / 3 + 5; break;
    default: x = 0; break;
    }
    return x;
}

__attribute__((noinline)) u32 mix(u32 a, u32 b) { return (a * 2654435761u) ^ (b >> 3); }
__attribute__((noinline)) u32 add(u32 a, u32 b) { return a + b + 1; }

u32 (*volatile ops[2])(u32, u32) = {mix, add};

void c_main(void) {
    u32 acc = 0;
    for (int i = 0; i < 64; i++) table[i] = (u32)i * 0x01010101u;
    for (int i = 0; i < 64; i++) acc = ops[i & 1](acc, table[(i * 7) & 63]);
    MAILBOX[0] = acc;
    MAILBOX[1] = (u32)fib(15);
    u32 s = 0;
    for (int i = -2; i < 10; i++) s = s * 3 + (u32)classify(i);
    MAILBOX[2] = s;
    short h = (short)acc;
    signed char c = (signed char)(acc >> 8);
    MAILBOX[3] = (u32)(h / (c | 1));
    MAILBOX[4] = (u32)((int)acc % 1000);
    u32 x = 1;
    for (u32 i = 0; i < 40; i++) x = step((i * 5) % 11, x);
    MAILBOX[5] = x;
}
