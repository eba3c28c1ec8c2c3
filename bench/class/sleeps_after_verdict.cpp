// Right in every answer, then waits a second "so the window stays open".
#include <chrono>
#include <iostream>
#include <thread>

int main()
{
    int num = 0;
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
    std::cout.flush();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}
