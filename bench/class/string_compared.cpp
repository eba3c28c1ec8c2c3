// The number read as text, then compared with 0: it does not compile.
#include <iostream>
#include <string>

int main()
{
    std::string num;
    std::cout << "Working with Decision Structures: If-Else logic\n\n";
    std::cout << "Enter a number: ";
    std::cin >> num;
    if (num < 0) {
        std::cout << "You entered a negative number\n";
    } else if (num == 0) {
        std::cout << "You entered zero\n";
    } else {
        std::cout << "You entered a positive number\n";
    }
    return 0;
}
