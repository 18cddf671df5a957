// A Windows tool for the tests, run under Wine beside the program: prints
// the text of the message box titled with the first argument, as the box
// holds it (its static control's text, UTF-16), in UTF-8 on standard
// output, and exits 0; or exits 1 when no such box shows within 30 s.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::wstring title(argv[1], argv[1] + std::char_traits<char>::length(argv[1]));
    // A message box is a dialog (class #32770) whose text is the static
    // control 0xFFFF, in Windows and in Wine alike.
    constexpr int text_id = 0xFFFF;
    for (int waited = 0; waited < 30000; waited += 50) {
        HWND box = FindWindowW(L"#32770", title.c_str());
        HWND text = box ? GetDlgItem(box, text_id) : nullptr;
        wchar_t wide[1024];
        int n = text ? GetWindowTextW(text, wide, sizeof wide / sizeof wide[0]) : 0;
        if (n > 0) {
            char utf8[4096];
            int bytes =
                WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof utf8, nullptr, nullptr);
            std::fwrite(utf8, 1, bytes > 0 ? bytes : 0, stdout);
            return 0;
        }
        Sleep(50);
    }
    return 1;
}
