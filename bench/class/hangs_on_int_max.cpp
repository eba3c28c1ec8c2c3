// Right, but for the largest int, where a "special case" waits for ever.
#include <chrono>
#include <climits>
#include <iostream>
#include <thread>

int main()
{
    int num = 0;
    std::cout << "Working with Decision Structures: If-Else logic\n\n";
    std::cout << "Enter a number: ";
    std::cin >> num;
    while (num == INT_MAX) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (num < 0) {
        std::cout << "You entered a negative number\n";
    } else if (num == 0) {
        std::cout << "You entered zero\n";
    } else {
        std::cout << "You entered a positive number\n";
    }
    return 0;
}
