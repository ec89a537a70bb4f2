/* The benchmarks' main executable: does nothing, so that a launcher's time is its own. */
int main(void) { return 0; }
