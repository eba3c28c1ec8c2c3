// The title by printf, the rest by std::cout, with the two no longer in
// step: the title stays in printf's buffer and comes out last, at exit.
#include <cstdio>
#include <iostream>

int main()
{
    std::ios::sync_with_stdio(false);
    int num = 0;
    std::printf("Working with Decision Structures: If-Else logic\n\n");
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
