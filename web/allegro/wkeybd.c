/* The keyboard driver of the browser platform: the page's key events,
 * queued as they come and handed to the library when the program yields,
 * fill key[] (by the physical key, KeyboardEvent.code) and the keyboard
 * buffer (with the character KeyboardEvent.key gives, where it gives
 * one). The browser repeats a held key itself. The browser keeps its own
 * keys: nothing is taken from it. */
#include "aintweb.h"

#include <emscripten.h>

#include <string.h>

/* The browser's name of each physical key the library has a scancode for. */
static const struct {
    const char *code;
    int scancode;
} keys[] = {
    {"KeyA", KEY_A},
    {"KeyB", KEY_B},
    {"KeyC", KEY_C},
    {"KeyD", KEY_D},
    {"KeyE", KEY_E},
    {"KeyF", KEY_F},
    {"KeyG", KEY_G},
    {"KeyH", KEY_H},
    {"KeyI", KEY_I},
    {"KeyJ", KEY_J},
    {"KeyK", KEY_K},
    {"KeyL", KEY_L},
    {"KeyM", KEY_M},
    {"KeyN", KEY_N},
    {"KeyO", KEY_O},
    {"KeyP", KEY_P},
    {"KeyQ", KEY_Q},
    {"KeyR", KEY_R},
    {"KeyS", KEY_S},
    {"KeyT", KEY_T},
    {"KeyU", KEY_U},
    {"KeyV", KEY_V},
    {"KeyW", KEY_W},
    {"KeyX", KEY_X},
    {"KeyY", KEY_Y},
    {"KeyZ", KEY_Z},
    {"Digit0", KEY_0},
    {"Digit1", KEY_1},
    {"Digit2", KEY_2},
    {"Digit3", KEY_3},
    {"Digit4", KEY_4},
    {"Digit5", KEY_5},
    {"Digit6", KEY_6},
    {"Digit7", KEY_7},
    {"Digit8", KEY_8},
    {"Digit9", KEY_9},
    {"Numpad0", KEY_0_PAD},
    {"Numpad1", KEY_1_PAD},
    {"Numpad2", KEY_2_PAD},
    {"Numpad3", KEY_3_PAD},
    {"Numpad4", KEY_4_PAD},
    {"Numpad5", KEY_5_PAD},
    {"Numpad6", KEY_6_PAD},
    {"Numpad7", KEY_7_PAD},
    {"Numpad8", KEY_8_PAD},
    {"Numpad9", KEY_9_PAD},
    {"F1", KEY_F1},
    {"F2", KEY_F2},
    {"F3", KEY_F3},
    {"F4", KEY_F4},
    {"F5", KEY_F5},
    {"F6", KEY_F6},
    {"F7", KEY_F7},
    {"F8", KEY_F8},
    {"F9", KEY_F9},
    {"F10", KEY_F10},
    {"F11", KEY_F11},
    {"F12", KEY_F12},
    {"Escape", KEY_ESC},
    {"Backquote", KEY_TILDE},
    {"Minus", KEY_MINUS},
    {"Equal", KEY_EQUALS},
    {"Backspace", KEY_BACKSPACE},
    {"Tab", KEY_TAB},
    {"BracketLeft", KEY_OPENBRACE},
    {"BracketRight", KEY_CLOSEBRACE},
    {"Enter", KEY_ENTER},
    {"Semicolon", KEY_COLON},
    {"Quote", KEY_QUOTE},
    {"Backslash", KEY_BACKSLASH},
    {"IntlBackslash", KEY_BACKSLASH2},
    {"Comma", KEY_COMMA},
    {"Period", KEY_STOP},
    {"Slash", KEY_SLASH},
    {"Space", KEY_SPACE},
    {"Insert", KEY_INSERT},
    {"Delete", KEY_DEL},
    {"Home", KEY_HOME},
    {"End", KEY_END},
    {"PageUp", KEY_PGUP},
    {"PageDown", KEY_PGDN},
    {"ArrowLeft", KEY_LEFT},
    {"ArrowRight", KEY_RIGHT},
    {"ArrowUp", KEY_UP},
    {"ArrowDown", KEY_DOWN},
    {"NumpadDivide", KEY_SLASH_PAD},
    {"NumpadMultiply", KEY_ASTERISK},
    {"NumpadSubtract", KEY_MINUS_PAD},
    {"NumpadAdd", KEY_PLUS_PAD},
    {"NumpadDecimal", KEY_DEL_PAD},
    {"NumpadEnter", KEY_ENTER_PAD},
    {"NumpadEqual", KEY_EQUALS_PAD},
    {"PrintScreen", KEY_PRTSCR},
    {"Pause", KEY_PAUSE},
    {"IntlRo", KEY_ABNT_C1},
    {"IntlYen", KEY_YEN},
    {"ShiftLeft", KEY_LSHIFT},
    {"ShiftRight", KEY_RSHIFT},
    {"ControlLeft", KEY_LCONTROL},
    {"ControlRight", KEY_RCONTROL},
    {"AltLeft", KEY_ALT},
    {"AltRight", KEY_ALTGR},
    {"MetaLeft", KEY_LWIN},
    {"MetaRight", KEY_RWIN},
    {"ContextMenu", KEY_MENU},
    {"ScrollLock", KEY_SCRLOCK},
    {"NumLock", KEY_NUMLOCK},
    {"CapsLock", KEY_CAPSLOCK},
};

/* Starts queueing the page's key events; a key still held when the page
 * loses the focus is let go, since its release goes elsewhere. */
EM_JS(void, web_listen_keys, (void), {
    var queue = [];
    var held = {};
    var down = function(event)
    {
        held[event.code] = true;
        var key = Array.from(event.key);
        queue.push(
            {down : true, code : event.code, ch : key.length == 1 ? key[0].codePointAt(0) : 0});
    };
    var up = function(event)
    {
        delete held[event.code];
        queue.push({down : false, code : event.code, ch : 0});
    };
    var blur = function()
    {
        for (var code in held)
            queue.push({down : false, code : code, ch : 0});
        held = {};
    };
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    Module['webKeys'] = {queue : queue, down : down, up : up, blur : blur};
});

EM_JS(void, web_stop_keys, (void), {
    var keys = Module['webKeys'];
    if (!keys)
        return;
    window.removeEventListener('keydown', keys.down);
    window.removeEventListener('keyup', keys.up);
    window.removeEventListener('blur', keys.blur);
    delete Module['webKeys'];
});

/* The next queued event: its key's name into `code`, and 1 for a press
 * with its character (0 for none) times 2, 0 for a release; -1 when the
 * queue is empty. */
EM_JS(int, web_next_key, (char *code, int size), {
    var keys = Module['webKeys'];
    if (!keys || keys.queue.length == 0)
        return -1;
    var event = keys.queue.shift();
    stringToUTF8(event.code, code, size);
    return event.down ? 1 + event.ch * 2 : 0;
});

static int scancode_of(const char *code)
{
    size_t i;
    for (i = 0; i < sizeof keys / sizeof keys[0]; i++)
        if (strcmp(keys[i].code, code) == 0)
            return keys[i].scancode;
    return 0;
}

/* The character of a key without one in the browser's sense, as the
 * library's other keyboard drivers give it. */
static int control_character(int scancode)
{
    switch (scancode) {
    case KEY_ESC:
        return 27;
    case KEY_ENTER:
    case KEY_ENTER_PAD:
        return 13;
    case KEY_BACKSPACE:
        return 8;
    case KEY_TAB:
        return 9;
    default:
        return 0;
    }
}

void _web_take_keys(void)
{
    char code[32];
    int event;
    if (!keyboard_driver || keyboard_driver != &keyboard_web)
        return;
    while ((event = web_next_key(code, sizeof code)) >= 0) {
        int scancode = scancode_of(code);
        if (event == 0) {
            if (scancode)
                _handle_key_release(scancode);
        } else if (scancode) {
            int ch = event / 2;
            _handle_key_press(ch ? ch : control_character(scancode), scancode);
        }
    }
}

static int web_key_init(void)
{
    web_listen_keys();
    return 0;
}

static void web_key_exit(void)
{
    web_stop_keys();
}

KEYBOARD_DRIVER keyboard_web = {
    KEYBOARD_WEB, empty_string, empty_string, "Browser keyboard",
    FALSE,                            /* autorepeat: the browser repeats */
    web_key_init, web_key_exit, NULL, /* poll: the keys come when the program yields */
    NULL,                             /* set_leds */
    NULL,                             /* set_rate */
    NULL,                             /* wait_for_input */
    NULL,                             /* stop_waiting_for_input */
    NULL,                             /* scancode_to_ascii */
    NULL                              /* scancode_to_name */
};
