// A loop meant to run once: on zero it writes the verdict for ever.
#include <iostream>

int main()
{
    int num = 0;
    std::cout << "Working with Decision Structures: If-Else logic\n\n";
    std::cout << "Enter a number: ";
    std::cin >> num;
    if (num < 0) {
        std::cout << "You entered a negative number\n";
    } else if (num > 0) {
        std::cout << "You entered a positive number\n";
    }
    while (num == 0) {
        std::cout << "You entered zero\n";
    }
    return 0;
}
