/*
 * Turns a 6502 opcode byte into its mnemonic and addressing mode by plain indexing: the byte is
 * the row number, so there is no search and no range check, and a uint8_t cannot index outside the
 * 256 rows. Rows must therefore stay in order from $00 to $FF, since one inserted or dropped row
 * would shift the meaning of all later ones. The mode also fixes the instruction's length through
 * instruction_length, so a wrong mode puts a reader out of step with the bytes that follow.
 * Undefined opcodes carry implied, which makes them one byte long. The trace in separate.cpp
 * builds its own tables of lengths and flow from these rows, once, on first use.
 */
#include "listing/opcodes.h"

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope without one would be private to this source file. Its three characters and closing zero
// take four bytes, the size of the mnemonic field in Opcode.
const char undefined_mnemonic[] = "???";

namespace {

// Each mnemonic is one constant text, named after itself, so that every row of the table
// below reads like the cell of the opcode grid it stands for and equal mnemonics share
// one text.
constexpr char ADC[] = "ADC";
// One of eight mnemonics whose opcodes end in the bits 01: the top three bits choose the operation
// and the next three the mode. $3D is 001 111 01, where 001 is AND and 111 is absolute_x; $29 is
// 001 010 01, AND immediate. ORA, EOR, ADC, STA, LDA, CMP and SBC follow the same grid.
constexpr char AND[] = "AND";
// ASL, ROL, LSR and ROR are the only users of accumulator mode, at $0A, $2A, $4A and $6A. Its
// value 1 is not above accumulator, so the length is 1 + 0 + 0 = 1, while ASL absolute_x (10)
// gives 1 + 1 + 1 = 3.
constexpr char ASL[] = "ASL";
// The eight branches lie $20 apart from $10 to $F0. Bits 7 and 6 choose the flag and bit 5 the
// value it must have: $90 is 100 10000, carry clear, and $B0 is 101 10000, carry set. Traces
// recognise a branch by its relative mode, not by its mnemonic, so no other row may use that mode.
constexpr char BCC[] = "BCC";
constexpr char BCS[] = "BCS";
constexpr char BEQ[] = "BEQ";
// Has only the zero_page and absolute forms, $24 and $2C; $34, $3C and $89 are undefined rows
// here.
constexpr char BIT[] = "BIT";
constexpr char BMI[] = "BMI";
constexpr char BNE[] = "BNE";
constexpr char BPL[] = "BPL";
// Decoded as one byte, although the processor's return address after BRK skips a further byte. The
// byte at offset 1 after a BRK at offset 0 is thus read as an opcode of its own, and a trace goes
// straight on to it.
constexpr char BRK[] = "BRK";
constexpr char BVC[] = "BVC";
constexpr char BVS[] = "BVS";
constexpr char CLC[] = "CLC";
constexpr char CLD[] = "CLD";
constexpr char CLI[] = "CLI";
// The only flag clear without a matching set: $B8 clears overflow, and $98, its neighbour in the
// column, is TYA.
constexpr char CLV[] = "CLV";
constexpr char CMP[] = "CMP";
// CPX and CPY have immediate, zero_page and absolute forms only, so $D4, $DC, $F4 and $FC stay
// undefined.
constexpr char CPX[] = "CPX";
constexpr char CPY[] = "CPY";
// DEC and INC work on memory only. The places where the shifts have their accumulator form hold
// DEX ($CA) and NOP ($EA) instead.
constexpr char DEC[] = "DEC";
constexpr char DEX[] = "DEX";
constexpr char DEY[] = "DEY";
constexpr char EOR[] = "EOR";
constexpr char INC[] = "INC";
constexpr char INX[] = "INX";
constexpr char INY[] = "INY";
// Both forms are three bytes long, but a trace treats them differently: it goes on at the operand
// of $4C, and simply ends at $6C, whose target is held in memory. $6C is the only row with
// indirect mode.
constexpr char JMP[] = "JMP";
// Shares absolute mode with $4C, yet a trace passes straight over it: its first state is 0x80 | 3
// = 0x83, so the step is three bytes and the called address is not followed.
constexpr char JSR[] = "JSR";
constexpr char LDA[] = "LDA";
// Indexed by Y, since X is the register being loaded: $B6 is zero_page_y and $BE absolute_y. Only
// $96 (STX) and $B6 use zero_page_y.
constexpr char LDX[] = "LDX";
constexpr char LDY[] = "LDY";
constexpr char LSR[] = "LSR";
// Stands at $EA alone; undocumented opcodes that also do nothing, such as $1A, are undefined rows.
constexpr char NOP[] = "NOP";
constexpr char ORA[] = "ORA";
constexpr char PHA[] = "PHA";
constexpr char PHP[] = "PHP";
constexpr char PLA[] = "PLA";
constexpr char PLP[] = "PLP";
constexpr char ROL[] = "ROL";
constexpr char ROR[] = "ROR";
// Shares implied mode with instructions that run on, such as CLC, so the mode cannot show that
// control leaves here. The flow table picks out RTI and RTS by their opcode values, $40 and $60,
// which must agree with their rows.
constexpr char RTI[] = "RTI";
constexpr char RTS[] = "RTS";
constexpr char SBC[] = "SBC";
constexpr char SEC[] = "SEC";
constexpr char SED[] = "SED";
constexpr char SEI[] = "SEI";
// Has no immediate form, as a store needs an address: $89, where the grid would put it, is
// undefined.
constexpr char STA[] = "STA";
constexpr char STX[] = "STX";
// Its indexed form is zero_page_x only ($94); $9C, the place for absolute_x, is undefined.
constexpr char STY[] = "STY";
constexpr char TAX[] = "TAX";
constexpr char TAY[] = "TAY";
constexpr char TSX[] = "TSX";
constexpr char TXA[] = "TXA";
constexpr char TXS[] = "TXS";
constexpr char TYA[] = "TYA";

}  // namespace

// clang-format off
const OpcodeTable opcode_table = {
    {BRK, implied},                 // $00
    {ORA, indexed_indirect},        // $01
    {undefined_mnemonic, implied},  // $02
    {undefined_mnemonic, implied},  // $03
    {undefined_mnemonic, implied},  // $04
    {ORA, zero_page},               // $05
    {ASL, zero_page},               // $06
    {undefined_mnemonic, implied},  // $07
    {PHP, implied},                 // $08
    {ORA, immediate},               // $09
    {ASL, accumulator},             // $0A
    {undefined_mnemonic, implied},  // $0B
    {undefined_mnemonic, implied},  // $0C
    {ORA, absolute},                // $0D
    {ASL, absolute},                // $0E
    {undefined_mnemonic, implied},  // $0F
    {BPL, relative},                // $10
    {ORA, indirect_indexed},        // $11
    {undefined_mnemonic, implied},  // $12
    {undefined_mnemonic, implied},  // $13
    {undefined_mnemonic, implied},  // $14
    {ORA, zero_page_x},             // $15
    {ASL, zero_page_x},             // $16
    {undefined_mnemonic, implied},  // $17
    {CLC, implied},                 // $18
    {ORA, absolute_y},              // $19
    {undefined_mnemonic, implied},  // $1A
    {undefined_mnemonic, implied},  // $1B
    {undefined_mnemonic, implied},  // $1C
    {ORA, absolute_x},              // $1D
    {ASL, absolute_x},              // $1E
    {undefined_mnemonic, implied},  // $1F
    {JSR, absolute},                // $20
    {AND, indexed_indirect},        // $21
    {undefined_mnemonic, implied},  // $22
    {undefined_mnemonic, implied},  // $23
    {BIT, zero_page},               // $24
    {AND, zero_page},               // $25
    {ROL, zero_page},               // $26
    {undefined_mnemonic, implied},  // $27
    {PLP, implied},                 // $28
    {AND, immediate},               // $29
    {ROL, accumulator},             // $2A
    {undefined_mnemonic, implied},  // $2B
    {BIT, absolute},                // $2C
    {AND, absolute},                // $2D
    {ROL, absolute},                // $2E
    {undefined_mnemonic, implied},  // $2F
    {BMI, relative},                // $30
    {AND, indirect_indexed},        // $31
    {undefined_mnemonic, implied},  // $32
    {undefined_mnemonic, implied},  // $33
    {undefined_mnemonic, implied},  // $34
    {AND, zero_page_x},             // $35
    {ROL, zero_page_x},             // $36
    {undefined_mnemonic, implied},  // $37
    {SEC, implied},                 // $38
    {AND, absolute_y},              // $39
    {undefined_mnemonic, implied},  // $3A
    {undefined_mnemonic, implied},  // $3B
    {undefined_mnemonic, implied},  // $3C
    {AND, absolute_x},              // $3D
    {ROL, absolute_x},              // $3E
    {undefined_mnemonic, implied},  // $3F
    {RTI, implied},                 // $40
    {EOR, indexed_indirect},        // $41
    {undefined_mnemonic, implied},  // $42
    {undefined_mnemonic, implied},  // $43
    {undefined_mnemonic, implied},  // $44
    {EOR, zero_page},               // $45
    {LSR, zero_page},               // $46
    {undefined_mnemonic, implied},  // $47
    {PHA, implied},                 // $48
    {EOR, immediate},               // $49
    {LSR, accumulator},             // $4A
    {undefined_mnemonic, implied},  // $4B
    {JMP, absolute},                // $4C
    {EOR, absolute},                // $4D
    {LSR, absolute},                // $4E
    {undefined_mnemonic, implied},  // $4F
    {BVC, relative},                // $50
    {EOR, indirect_indexed},        // $51
    {undefined_mnemonic, implied},  // $52
    {undefined_mnemonic, implied},  // $53
    {undefined_mnemonic, implied},  // $54
    {EOR, zero_page_x},             // $55
    {LSR, zero_page_x},             // $56
    {undefined_mnemonic, implied},  // $57
    {CLI, implied},                 // $58
    {EOR, absolute_y},              // $59
    {undefined_mnemonic, implied},  // $5A
    {undefined_mnemonic, implied},  // $5B
    {undefined_mnemonic, implied},  // $5C
    {EOR, absolute_x},              // $5D
    {LSR, absolute_x},              // $5E
    {undefined_mnemonic, implied},  // $5F
    {RTS, implied},                 // $60
    {ADC, indexed_indirect},        // $61
    {undefined_mnemonic, implied},  // $62
    {undefined_mnemonic, implied},  // $63
    {undefined_mnemonic, implied},  // $64
    {ADC, zero_page},               // $65
    {ROR, zero_page},               // $66
    {undefined_mnemonic, implied},  // $67
    {PLA, implied},                 // $68
    {ADC, immediate},               // $69
    {ROR, accumulator},             // $6A
    {undefined_mnemonic, implied},  // $6B
    {JMP, indirect},                // $6C
    {ADC, absolute},                // $6D
    {ROR, absolute},                // $6E
    {undefined_mnemonic, implied},  // $6F
    {BVS, relative},                // $70
    {ADC, indirect_indexed},        // $71
    {undefined_mnemonic, implied},  // $72
    {undefined_mnemonic, implied},  // $73
    {undefined_mnemonic, implied},  // $74
    {ADC, zero_page_x},             // $75
    {ROR, zero_page_x},             // $76
    {undefined_mnemonic, implied},  // $77
    {SEI, implied},                 // $78
    {ADC, absolute_y},              // $79
    {undefined_mnemonic, implied},  // $7A
    {undefined_mnemonic, implied},  // $7B
    {undefined_mnemonic, implied},  // $7C
    {ADC, absolute_x},              // $7D
    {ROR, absolute_x},              // $7E
    {undefined_mnemonic, implied},  // $7F
    {undefined_mnemonic, implied},  // $80
    {STA, indexed_indirect},        // $81
    {undefined_mnemonic, implied},  // $82
    {undefined_mnemonic, implied},  // $83
    {STY, zero_page},               // $84
    {STA, zero_page},               // $85
    {STX, zero_page},               // $86
    {undefined_mnemonic, implied},  // $87
    {DEY, implied},                 // $88
    {undefined_mnemonic, implied},  // $89
    {TXA, implied},                 // $8A
    {undefined_mnemonic, implied},  // $8B
    {STY, absolute},                // $8C
    {STA, absolute},                // $8D
    {STX, absolute},                // $8E
    {undefined_mnemonic, implied},  // $8F
    {BCC, relative},                // $90
    {STA, indirect_indexed},        // $91
    {undefined_mnemonic, implied},  // $92
    {undefined_mnemonic, implied},  // $93
    {STY, zero_page_x},             // $94
    {STA, zero_page_x},             // $95
    {STX, zero_page_y},             // $96
    {undefined_mnemonic, implied},  // $97
    {TYA, implied},                 // $98
    {STA, absolute_y},              // $99
    {TXS, implied},                 // $9A
    {undefined_mnemonic, implied},  // $9B
    {undefined_mnemonic, implied},  // $9C
    {STA, absolute_x},              // $9D
    {undefined_mnemonic, implied},  // $9E
    {undefined_mnemonic, implied},  // $9F
    {LDY, immediate},               // $A0
    {LDA, indexed_indirect},        // $A1
    {LDX, immediate},               // $A2
    {undefined_mnemonic, implied},  // $A3
    {LDY, zero_page},               // $A4
    {LDA, zero_page},               // $A5
    {LDX, zero_page},               // $A6
    {undefined_mnemonic, implied},  // $A7
    {TAY, implied},                 // $A8
    {LDA, immediate},               // $A9
    {TAX, implied},                 // $AA
    {undefined_mnemonic, implied},  // $AB
    {LDY, absolute},                // $AC
    {LDA, absolute},                // $AD
    {LDX, absolute},                // $AE
    {undefined_mnemonic, implied},  // $AF
    {BCS, relative},                // $B0
    {LDA, indirect_indexed},        // $B1
    {undefined_mnemonic, implied},  // $B2
    {undefined_mnemonic, implied},  // $B3
    {LDY, zero_page_x},             // $B4
    {LDA, zero_page_x},             // $B5
    {LDX, zero_page_y},             // $B6
    {undefined_mnemonic, implied},  // $B7
    {CLV, implied},                 // $B8
    {LDA, absolute_y},              // $B9
    {TSX, implied},                 // $BA
    {undefined_mnemonic, implied},  // $BB
    {LDY, absolute_x},              // $BC
    {LDA, absolute_x},              // $BD
    {LDX, absolute_y},              // $BE
    {undefined_mnemonic, implied},  // $BF
    {CPY, immediate},               // $C0
    {CMP, indexed_indirect},        // $C1
    {undefined_mnemonic, implied},  // $C2
    {undefined_mnemonic, implied},  // $C3
    {CPY, zero_page},               // $C4
    {CMP, zero_page},               // $C5
    {DEC, zero_page},               // $C6
    {undefined_mnemonic, implied},  // $C7
    {INY, implied},                 // $C8
    {CMP, immediate},               // $C9
    {DEX, implied},                 // $CA
    {undefined_mnemonic, implied},  // $CB
    {CPY, absolute},                // $CC
    {CMP, absolute},                // $CD
    {DEC, absolute},                // $CE
    {undefined_mnemonic, implied},  // $CF
    {BNE, relative},                // $D0
    {CMP, indirect_indexed},        // $D1
    {undefined_mnemonic, implied},  // $D2
    {undefined_mnemonic, implied},  // $D3
    {undefined_mnemonic, implied},  // $D4
    {CMP, zero_page_x},             // $D5
    {DEC, zero_page_x},             // $D6
    {undefined_mnemonic, implied},  // $D7
    {CLD, implied},                 // $D8
    {CMP, absolute_y},              // $D9
    {undefined_mnemonic, implied},  // $DA
    {undefined_mnemonic, implied},  // $DB
    {undefined_mnemonic, implied},  // $DC
    {CMP, absolute_x},              // $DD
    {DEC, absolute_x},              // $DE
    {undefined_mnemonic, implied},  // $DF
    {CPX, immediate},               // $E0
    {SBC, indexed_indirect},        // $E1
    {undefined_mnemonic, implied},  // $E2
    {undefined_mnemonic, implied},  // $E3
    {CPX, zero_page},               // $E4
    {SBC, zero_page},               // $E5
    {INC, zero_page},               // $E6
    {undefined_mnemonic, implied},  // $E7
    {INX, implied},                 // $E8
    {SBC, immediate},               // $E9
    {NOP, implied},                 // $EA
    {undefined_mnemonic, implied},  // $EB
    {CPX, absolute},                // $EC
    {SBC, absolute},                // $ED
    {INC, absolute},                // $EE
    {undefined_mnemonic, implied},  // $EF
    {BEQ, relative},                // $F0
    {SBC, indirect_indexed},        // $F1
    {undefined_mnemonic, implied},  // $F2
    {undefined_mnemonic, implied},  // $F3
    {undefined_mnemonic, implied},  // $F4
    {SBC, zero_page_x},             // $F5
    {INC, zero_page_x},             // $F6
    {undefined_mnemonic, implied},  // $F7
    {SED, implied},                 // $F8
    {SBC, absolute_y},              // $F9
    {undefined_mnemonic, implied},  // $FA
    {undefined_mnemonic, implied},  // $FB
    {undefined_mnemonic, implied},  // $FC
    {SBC, absolute_x},              // $FD
    {INC, absolute_x},              // $FE
    {undefined_mnemonic, implied},  // $FF
};
// clang-format on

bool is_undefined(uint8_t opcode) {
  return opcode_table[opcode].mnemonic == undefined_mnemonic;
}
