/* The freestanding C path of the guest tool chain. */
int toolchain_add3(int a) { return a + 3; }
