// Entry point. The driver is filled in as the run modes land.
int main() {
  return 1;
}
