#include <iostream>

int main()
{
    // 0 is what gets tested when the read stores nothing (end of input before any digit).
    int num = 0;

    std::cout << "Working with Decision Structures: If-Else logic\n\n";
    std::cout << "Enter a number: ";
    std::cin >> num;

    // Three tests, each naming the sign it stands for; the last one always
    // holds once the first two have failed.
    if (num < 0) {
        std::cout << "You entered a negative number\n";
    } else if (num == 0) {
        std::cout << "You entered zero\n";
    } else if (num > 0) { // cppcheck-suppress knownConditionTrueFalse
        std::cout << "You entered a positive number\n";
    }

    return 0;
}
