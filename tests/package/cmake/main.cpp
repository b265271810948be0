/*
 * Initialises a default-constructed generator, adds a nonexistent path and prints the subject and
 * a dial-up transfer estimate.
 */
#include <twsupport/twsupport.h>

#include <cstdio>

int main() {
    twsupport::SupportFileGenerator generator;
    generator.InitNew();
    generator.AddFile("/nonexistent/file");
    std::printf("subject=%s estimate=%d\n", generator.EmailSubject().c_str(),
                static_cast<int>(generator.EstimateTransferTime(twsupport::csDialup) + 250));
    return 0;
}
