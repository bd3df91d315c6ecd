# The Makefile's variables, checked when make reads the Makefile, before any recipe runs: a
# value that is not what its variable holds stops make with the reason, so it never reaches a
# shell, a CMake cache or a compiler. Each variable is replaced by its one spelling (a byte as
# 0xNN, an address or size as 0x hex, a GUID in upper case, a count in decimal), so `90` and
# `0x5a` configure the same tree as `0x5A`, and recipes pass every value quoted (mcu_quote).
#
# A value from the command line or the environment is read as written and never expanded:
# `$(shell ...)` or a backtick in it is text, and refused as any other stray character is.

mcu_comma := ,
mcu_empty :=
mcu_space := $(mcu_empty) $(mcu_empty)
mcu_digits := 0 1 2 3 4 5 6 7 8 9
mcu_hex_digits := $(mcu_digits) a b c d e f A B C D E F
mcu_letters := a b c d e f g h i j k l m n o p q r s t u v w x y z \
               A B C D E F G H I J K L M N O P Q R S T U V W X Y Z
# The characters of a directory name under BUILD: no blank (make splits words on blanks), no
# character the shell, CMake (`;` separates a list) or ninja (`$`, `:`) would read.
mcu_path_chars := $(mcu_letters) $(mcu_digits) . _ - / + @

# The value as the user wrote it (command line, environment), or the Makefile's default.
mcu_raw = $(strip $(if $(filter command environment,$(firstword $(origin $1))),$(value $1),$($1)))

# $(call mcu_drop,TEXT,CHARS): TEXT without the characters of the list CHARS.
mcu_drop = $(if $2,$(call mcu_drop,$(subst $(firstword $2),,$1),$(wordlist 2,$(words $2),$2)),$1)
# $(call mcu_only,TEXT,CHARS): non-empty when TEXT is one word made of CHARS only.
mcu_only = $(if $(filter 1,$(words $1)),$(if $(call mcu_drop,$1,$2),,yes))
# $(call mcu_length,TEXT): the number of characters of TEXT (hex digits and x only).
mcu_spread = $(if $2,$(call mcu_spread,$(subst $(firstword $2),$(firstword $2) ,$1),$(wordlist 2,$(words $2),$2)),$1)
mcu_length = $(words $(call mcu_spread,$1,$(mcu_hex_digits) x X))
mcu_upper = $(call mcu_map,$1,a b c d e f,A B C D E F)
mcu_map = $(if $2,$(call mcu_map,$(subst $(firstword $2),$(firstword $3),$1),$(wordlist 2,$(words $2),$2),$(wordlist 2,$(words $3),$3)),$1)
# Leading zeros of a decimal number go: `010` is ten, as mcufw and ffspack read it, never
# octal eight as the shell and C would.
mcu_no_zeros = $(if $(filter 0%,$1),$(if $(filter 0,$1),0,$(call mcu_no_zeros,$(patsubst 0%,%,$1))),$1)

# $(call mcu_operand,TEXT): TEXT as an operand of the shell's arithmetic ($((...))): 0x and at
# most 8 hex digits, or at most 10 decimal digits without leading zeros; empty when TEXT is
# neither. Nothing else reaches the shell.
mcu_hex_part = $(patsubst 0x%,%,$(patsubst 0X%,0x%,$1))
mcu_operand = $(strip $(if $(filter 0x% 0X%,$1),$(call mcu_hex_operand,$(call mcu_hex_part,$1)),$(call mcu_decimal_operand,$1)))
mcu_hex_operand = $(if $(and $(call mcu_only,$1,$(mcu_hex_digits)),$(filter 1 2 3 4 5 6 7 8,$(call mcu_length,$1))),0x$1)
mcu_decimal_operand = $(if $(and $(call mcu_only,$1,$(mcu_digits)),$(filter 1 2 3 4 5 6 7 8 9 10,$(call mcu_length,$1))),$(call mcu_no_zeros,$1))

mcu_fail = $(error $1 $2, not '$(call mcu_raw,$1)')

# The kinds of value, each a function of the variable's name that returns its one spelling or
# stops make. The shell sees only an operand mcu_operand has checked.
mcu_byte = $(or $(call mcu_arith,$(call mcu_raw,$1),[ $$n -le 255 ] && printf 0x%02X $$n),$(call mcu_fail,$1,must be one byte: 0 to 255 in decimal or 0x hex (010 is ten)))
mcu_block = $(or $(call mcu_arith,$(call mcu_raw,$1),[ $$n -gt 0 ] && [ $$n -lt 4294967296 ] && [ $$((n % 4096)) -eq 0 ] && printf 0x%X $$n),$(call mcu_fail,$1,must be a multiple of 4 KiB (0x1000) below 4 GiB in decimal or 0x hex))
mcu_arith = $(if $(call mcu_operand,$1),$(shell n=$$(($(call mcu_operand,$1))); $2))
mcu_count = $(or $(if $(call mcu_only,$(call mcu_raw,$1),$(mcu_digits)),$(filter-out 0,$(call mcu_no_zeros,$(call mcu_raw,$1)))),$(call mcu_fail,$1,must be a whole number from 1 in decimal))
mcu_guid_groups = $(subst -, ,$(call mcu_raw,$1))
mcu_guid_shape = $(subst $(mcu_space),_,$(strip $(foreach group,$(call mcu_guid_groups,$1),$(call mcu_length,$(group)))))
mcu_guid = $(or $(if $(and $(call mcu_only,$(call mcu_drop,$(call mcu_raw,$1),-),$(mcu_hex_digits)),$(filter 8_4_4_4_12,$(call mcu_guid_shape,$1))),$(call mcu_upper,$(call mcu_raw,$1))),$(call mcu_fail,$1,must be a GUID: 8-4-4-4-12 hex digits))
# A directory for trees: one word of mcu_path_chars, not an option, and neither the project
# root nor above it (make clean removes it).
mcu_directory = $(or $(if $(and $(call mcu_only,$(call mcu_raw,$1),$(mcu_path_chars)),$(filter-out -%,$(call mcu_raw,$1)),$(if $(filter $(patsubst %/,%,$(abspath $(call mcu_raw,$1)))/%,$(CURDIR)/),,yes)),$(call mcu_raw,$1)),$(call mcu_fail,$1,must be one word of letters$(mcu_comma) digits and . _ - / + @ (no blank) that does not start with - and is not the project root or above it))
# An existing file, named by any text: the recipe passes it as one quoted argument.
mcu_file = $(or $(if $(shell test -f $(call mcu_quote,$(call mcu_raw,$1)) && echo yes),$(call mcu_raw,$1)),$(call mcu_fail,$1,must name an existing file))
# Words handed on as arguments: each is quoted (mcu_quote), so no character is special.
mcu_words = $(call mcu_raw,$1)

# $(call mcu_quote,WORD): WORD in single quotes for the shell, a quote in it written '\''.
mcu_quote = '$(subst ','\'',$1)'
mcu_quote_words = $(foreach word,$1,$(call mcu_quote,$(word)))

# $(call mcu_check,KIND,NAME...): each NAME replaced by its checked spelling.
# The check runs inside eval's assignment, so the value is expanded once, by the check, and
# stored as it comes out.
mcu_check = $(foreach name,$2,$(eval override $(name) := $$(call mcu_$1,$(name))))
