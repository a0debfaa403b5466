"""Acceptance of JavaScript modules against V8: each snippet is parsed by
the front end behind the component analyses and by Node's
vm.SourceTextModule (module goal), and the two decisions must agree except
for the deviations listed with their reasons."""
import shutil
import subprocess

import pytest

from nuvio_core._native import template_parser as tp

NODE = shutil.which("node")

# Snippets; "\\n" in the source lines below stands for a line feed.
SNIPPETS = [
    'let a; let a;',
    'let a; var a;',
    'var a; var a;',
    'var a; function a(){}',
    'function a(){} function a(){}',
    '{ function a(){} function a(){} }',
    'function f(){ function a(){} function a(){} }',
    'function f(){ var a; function a(){} }',
    'function f(){ let a; function a(){} }',
    'function f(a){ let a }',
    'function f(a){ var a }',
    'function f(a, a){}',
    '(a, a) => 1',
    'function f([a, a]){}',
    'try {} catch (e) { let e }',
    'try {} catch (e) { var e }',
    'try {} catch ([e]) { var e }',
    'try {} catch (e) { for (var e of []); }',
    'try {} catch (e) { for (var e in []); }',
    'try {} catch ([e, e]) {}',
    'for (let i;;) { var i }',
    'for (let i;;) { let i }',
    'for (let i of []) { var i }',
    'switch (1) { case 1: let a; case 2: let a; }',
    'switch (1) { case 1: let a; case 2: var a; }',
    '{ var a; let a; }',
    '{ let a; { var a; } }',
    'label: label: ;',
    'a: { b: { break a; } }',
    'a: { continue a; }',
    'a: while(1) { continue a; }',
    'a: b: while(1) { continue a; }',
    'while(1) { break; }',
    'break;',
    'continue;',
    'switch(1) { case 1: break; }',
    'switch(1) { case 1: continue; }',
    'a: { function f(){ break a; } }',
    'return;',
    'function f(){ return; }',
    '() => { return 1 }',
    'class A { static { return } }',
    'class A { static { await } }',
    'class A { static { var await } }',
    'class A { static { arguments } }',
    'class A { x = arguments }',
    'class A { x = () => arguments }',
    'class A { x = function(){ arguments } }',
    'class A { constructor(){} constructor(){} }',
    'class A { get constructor(){} }',
    'class A { *constructor(){} }',
    'class A { async constructor(){} }',
    'class A { static prototype(){} }',
    'class A { static prototype = 1 }',
    'class A { prototype = 1 }',
    'class A { constructor = 1 }',
    "class A { 'constructor' = 1 }",
    "class A { ['constructor'] = 1 }",
    'class A { #constructor }',
    'class A { #a; #a }',
    'class A { get #a(){} set #a(v){} }',
    'class A { get #a(){} get #a(){} }',
    'class A { static get #a(){} set #a(v){} }',
    'class A { #a; m(){ this.#b } }',
    'class A { #a; m(){ this.#a } }',
    'class A { m(){ class B { #b; } this.#b } }',
    'class A { #a; m(){ class B { n(){ this.#a } } } }',
    'class A { #a; m(){ delete this.#a } }',
    'class A { #a; m(){ delete this?.#a } }',
    'class A { #a; m(){ return #a in this } }',
    'class A { #a; m(){ return 1 + #a in this } }',
    'class A { #a; m(){ return #a } }',
    'class A extends B { constructor(){ super() } }',
    'class A { constructor(){ super() } }',
    'class A { m(){ super() } }',
    'class A { m(){ super.x } }',
    '({ m(){ super.x } })',
    '({ m: function(){ super.x } })',
    'function f(){ super.x }',
    'class A extends B { constructor(){ () => super() } }',
    'class A extends B { x = super() }',
    'class A extends B { x = super.y }',
    'new.target',
    'function f(){ new.target }',
    '() => new.target',
    'function f(){ () => new.target }',
    'class A { x = new.target }',
    'class A { static { new.target } }',
    'import.meta',
    "import('a')",
    "import('a', {})",
    "import('a', {},)",
    'import(...a)',
    "new import('a')",
    'export default 1; export default 2;',
    'export { a }',
    'let a; export { a }',
    'let a; export { a as b, a as b }',
    'export let a, b; export { b }',
    "export * as a from 'x'; export let a;",
    'export { a as "b" } from \'x\'',
    'export { "a" } from \'x\'',
    'export { "a" }',
    "export { if } from 'x'",
    'export { if }',
    "import a, { b } from 'x'",
    "import { a as if } from 'x'",
    "import { if } from 'x'",
    "import { if as a } from 'x'",
    'import { "a" as b } from \'x\'',
    'import { "a" } from \'x\'',
    "import a from 'x'; let a;",
    "import * as ns from 'x'",
    "import x from 'a' with { type: 'json' }",
    "import x from 'a' with { type: 'json', type: 'json' }",
    "export * from 'a' with { type: 'json' }",
    "function f(){ import x from 'y' }",
    '{ export let a }',
    'with (a) {}',
    'delete a',
    'delete (a)',
    'delete ((a))',
    'delete a.b',
    '0123',
    '09',
    '08.5',
    "'\\01'",
    "'\\8'",
    "'\\0'",
    '`\\01`',
    'tag`\\01`',
    '`\\u{`',
    'tag`\\u{`',
    "'\\u{110000}'",
    '1_000',
    '1__000',
    '1_',
    '0_1',
    '0x_1',
    '1n',
    '1.5n',
    '0x1fn',
    '01n',
    '3in x',
    'a ?? b || c',
    'a || b ?? c',
    '(a ?? b) || c',
    'a ?? (b || c)',
    '-a ** 2',
    '(-a) ** 2',
    'a ** -b',
    'async function f(){ await a ** 2 }',
    'typeof a ** 2',
    'async function f(){ (await a) ** 2 }',
    'a = 1 = 2',
    '(a) = 1',
    '({a}) = 1',
    '[(a)] = 1',
    '[({a})] = 1',
    '({a: (b)} = 1)',
    '({a: (b.c)} = 1)',
    '({a: ({b})} = 1)',
    '[...a,] = 1',
    '[...a] = 1',
    '[...a = 1] = 1',
    '({...a,} = 1)',
    '({...{a}} = 1)',
    '({...a.b} = 1)',
    'let {...{a}} = 1',
    'let [...[a]] = 1',
    '({a = 1})',
    '({a = 1} = 1)',
    '[{a = 1}]',
    '[{a = 1}] = 1',
    'f({a = 1})',
    '({a = 1}) => 1',
    '({a = 1}).b = 1',
    '({__proto__: 1, __proto__: 2})',
    '({__proto__: 1, __proto__: 2} = {})',
    '({__proto__: 1, "__proto__": 2})',
    '({__proto__: 1, ["__proto__"]: 2})',
    '({__proto__: 1, __proto__(){}})',
    '({__proto__, __proto__: 1})',
    'a++ ++',
    '++a++',
    '++(a)',
    '(a)++',
    'a\\n++',
    'a?.b = 1',
    'a?.b++',
    'new a?.b',
    'a?.b`c`',
    'a?.(b)',
    'a?.[b]',
    'a?.b.c()',
    '(a?.b).c = 1',
    'eval = 1',
    'arguments = 1',
    '[eval] = 1',
    '({eval} = 1)',
    'function eval(){}',
    'let eval',
    '(eval) => 1',
    'eval => 1',
    'class eval {}',
    'try {} catch (eval) {}',
    'function f(eval){}',
    'eval++',
    'yield',
    'function* g(){ yield }',
    'function* g(){ yield\\n1 }',
    'function* g(){ var yield }',
    'function* g(a = yield){}',
    'function* g(){ (a = yield) => 1 }',
    'function* g(){ function f(a = yield){} }',
    'async function f(a = await 1){}',
    'async function f(){ (a = await 1) => 1 }',
    '(a = await 1) => 1',
    'async (a = await 1) => 1',
    'async (await) => 1',
    'async(...a,) => 1',
    'async(...a) => 1',
    'async(a,) => 1',
    '(a,) => 1',
    '(...a,) => 1',
    '(...a) => 1',
    '() => 1',
    '()',
    '(a,)',
    '(...a)',
    'async\\n(a) => 1',
    'a\\n=> 1',
    'async a => 1',
    'async\\na => 1',
    'await 1',
    'function f(){ await 1 }',
    'function f(){ await }',
    'async function f(){ await }',
    '() => await 1',
    'async () => await 1',
    'for await (x of y);',
    'function f(){ for await (x of y); }',
    'async function f(){ for await (x of y); }',
    'for await (x in y);',
    'for (async of x);',
    'for ((async) of x);',
    'for (async in x);',
    'for (let x of y);',
    'for (let x = 1 of y);',
    'for (var x = 1 in y);',
    'for (const x;;);',
    'for (const x = 1;;);',
    'for (let [a];;);',
    'for (let [a] of b);',
    'for (x = 1 in y);',
    'for ((x) in y);',
    'for ([a, b] of c);',
    'for ({a} of c);',
    'for (({a}) of c);',
    'for (f() of c);',
    'if (a) function f(){}',
    'if (a) let b;',
    'if (a) const b = 1;',
    'if (a) class B {}',
    'while (a) function f(){}',
    'a: function f(){}',
    'label: let a;',
    'let let = 1',
    'let [let] = 1',
    'const let = 1',
    'let',
    'let.a',
    'if (a) let\\n[b] = c',
    '"use strict"; var let',
    'function f(a = 1){ "use strict" }',
    'function f({a}){ "use strict" }',
    'function f(a){ "use strict" }',
    '(a = 1) => { "use strict" }',
    '({ set a(b = 1){ "use strict" } })',
    '({ get a(b){} })',
    '({ set a(){} })',
    '({ set a(...b){} })',
    '({ set a(b, c){} })',
    'class A { get a(b){} }',
    'class A { set a(){} }',
    'class A { static async *m(){} }',
    'class A { async *m(){ yield await 1 } }',
    'class A { static }',
    'class A { static; }',
    'class A { static = 1 }',
    'class A { static(){} }',
    'class A { async }',
    'class A { get }',
    'class A { set = 1 }',
    'class A { get\\na(){} }',
    'class A { async\\na(){} }',
    'class A { accessor a = 1 }',
    'class A { static async\\n*m(){} }',
    "class A { 'a'(){} 1(){} [a](){} }",
    'class A { x y }',
    'class A { x\\ny }',
    'class A { x = 1 y = 2 }',
    'class A extends B, C {}',
    'class A extends (B, C) {}',
    'class A extends B.c {}',
    'class A extends B() {}',
    'class A extends new B {}',
    'class A extends async () => {} {}',
    'class {}',
    '(class {})',
    '(class A {})',
    'export default class {}',
    'export default function () {}',
    'export default async function () {}',
    'export default function* () {}',
    'export function () {}',
    'export class {}',
    'export default (function(){})',
    'export default async () => 1',
    'export default a = 1',
    '`${a}`',
    '`${a}${b}`',
    '`a${`b${c}`}`',
    '`${}`',
    '/=/',
    'a /= 2',
    'a / b / c',
    'x = /a/g.test(y)',
    'x = a\\n/b/g',
    '({}) / 1',
    '{} /1/',
    '`${a}` / 2',
    'a++ / 2',
    ') / 2',
    '/(?<a>x)\\k<a>/',
    'x = { a, b }',
    'x = { if }',
    'x = { await }',
    'x = { yield }',
    'x = { a: 1, b }',
    "x = { 'a' }",
    'x = { 1 }',
    'x = { [a] }',
    'x = { async a(){}, get b(){}, set c(v){}, *d(){}, async *e(){} }',
    'x = { async: 1, get: 2, set: 3 }',
    'x = { async, get, set }',
    'x = { async() {}, get() {}, set() {} }',
    'x = { get [a](){} }',
    'x = { #a: 1 }',
    'x = { a(){ super.b } }',
    'a = b ? c : d ? e : f',
    'a ? b : c = d',
    'a ? (b, c) : d',
    'a = (b, c)',
    '(a, b) = 1',
    'x = function* (){}',
    'x = async function* (){}',
    'x = async\\nfunction(){}',
    'async function* g(){ yield* a; for await (x of y); }',
    'function* g(){ yield* }',
    'var [a, , b] = c',
    'var [a, ...b] = c',
    'var [a, ...b,] = c',
    'var [...a = 1] = c',
    'var {a, ...b} = c',
    'var {a: [b, {c}], d = 1} = e',
    'var {a: b.c} = d',
    'var {a = 1}',
    'var a = 1, b',
    'var [a]',
    'let [a] = b, {c} = d',
    'new.target2',
    'new.tar\\u0067et',
    'import.m\\u0065ta',
    '\\u0061sync function f(){}',
    '\\u0061sync () => 1',
    'var \\u0061sync = 1',
    'l\\u0065t a = 1',
    'var v\\u0061r',
    '({ \\u0069f: 1 })',
    'a.\\u0069f',
    '\\u{1F600}',
    'var \\u{1F600}',
    'var 𝒜',
    'var a\\u200c',
    '#!hashbang\\nvar a',
    ' #!hashbang',
    'a = 1 #!x',
    "'\\u2028'",
    '"\\u2029"',
    "'",
    "'",
    '"a\\',
    'b"',
    '/* unterminated',
    '/*',
    '*/ a',
    '// comment\\na',
    'a /* \\n */ ++b',
    'x = y\\n(z)',
    'x = y\\n[z]',
    'x = y\\n`z`',
    'throw\\n1',
    'return\\n1',
    'function f(){ return\\n1 }',
    'do x; while (0) y',
    'do ; while (0)',
    'debugger',
    ';;',
    '{}',
    '{ a: 1 }',
    '{ a: 1, b: 2 }',
    'x = {a: 1, b: 2}',
    '(function(){ "use strict"; })',
    'function f(){ "\\01" }',
    'function f(){ "use strict"; "\\01" }',
    'class A { m() { with (a) {} } }',
    'a => a => a',
    '(a) => (b) => c',
    '() => {} + 1',
    '() => {}\\n+1',
    '() => {}()',
    '() => {}.x',
    '(() => {}).x',
    'x = () => {}, y = 1',
    'a ? () => {} : b',
    'x = a => b => c',
    'f(async () => await x)',
    'async () => { await x }',
    '(async () => { await x })()',
    'x = class { static { let a; { var b } } }',
    'x = class { static { var a; let a } }',
    'x = class { static { var a; var a } }',
    'x = class { static { function a(){} function a(){} } }',
    'x = class { static { super.x } }',
    'x = class { static { super() } }',
    'x = class { static { () => arguments } }',
    'x = class { static { function f(){ arguments } } }',
    'x = class { [await 1](){} }',
    'async function f(){ class A { [await 1](){} } }',
    'function* g(){ class A { [yield](){} } }',
    'function* g(){ class A { x = yield } }',
    'x = class A { [A] = 1 }',
    '@dec class A {}',
    '@dec export class A {}',
    'export @dec class A {}',
    'export default @dec class {}',
    'class A { @dec m(){} @dec x = 1 @dec static y; @dec accessor z; }',
    'class A { @dec static {} }',
    '@a.b.c class A {}',
    '@a.b() class A {}',
    '@(a + b) class A {}',
    'x = @dec class {}',
    '@dec let a',
    '@a() () class A {}',
    '/a/',
    '/a{/',
    '/a{1/',
    '/a{1,2}/',
    '/a{2,1}/',
    '/{1}/',
    '/a**/',
    '/(?<a>x)\\k<a>/',
    '/(?<a>x)\\k<b>/',
    '/\\k<a>/',
    '/\\k/',
    '/(?<a>x)\\k/',
    '/\\k/u',
    '/[b-a]/',
    '/[a-b]/',
    '/[\\d-z]/',
    '/[\\d-z]/u',
    '/\\p{L}/u',
    '/\\p{Letter}/u',
    '/\\p{Lettr}/u',
    '/\\p{Script=Greek}/u',
    '/\\p{Script=greek}/u',
    '/\\p{sc=Grek}/u',
    '/\\p{scx=Latn}/u',
    '/\\p{ASCII}/u',
    '/\\p{RGI_Emoji}/v',
    '/\\p{RGI_Emoji}/u',
    '/[^\\p{RGI_Emoji}]/v',
    '/\\P{RGI_Emoji}/v',
    '/[\\q{abc}]/v',
    '/[^\\q{abc}]/v',
    '/[^\\q{a}]/v',
    '/[a&&b]/v',
    '/[a--b]/v',
    '/[a&&b--c]/v',
    '/[[a]&&[b]]/v',
    '/[a-z&&b]/v',
    '/[(]/v',
    '/[\\(]/v',
    '/[a&&&b]/v',
    '/[!!]/v',
    '/[\\!]/v',
    '/\\1/',
    '/\\1/u',
    '/(a)\\1/u',
    '/\\2(a)(b)/u',
    '/(?=a)*/',
    '/(?=a)*/u',
    '/(?<=a)*/',
    '/(?<!a)+/',
    '/\\c/',
    '/\\c/u',
    '/\\cA/u',
    '/[\\c1]/',
    '/[\\c1]/u',
    '/\\u{1F600}/u',
    '/\\u{1F600}/',
    '/\\u{110000}/u',
    '/\\x4/',
    '/\\x4/u',
    '/\\-/u',
    '/[\\-]/u',
    '/\\//u',
    '/\\a/u',
    '/\\a/',
    '/]/',
    '/]/u',
    '/}/',
    '/}/u',
    '/(/',
    '/)/',
    '/a|/',
    '/|/',
    '/(?:a)/',
    '/(?i:a)/',
    '/(?-i:a)/',
    '/(?i-i:a)/',
    '/(?ii:a)/',
    '/(?-:a)/',
    '/(?x:a)/',
    '/(?<a>x)|(?<a>y)/',
    '/(?<a>x)(?<a>y)/',
    '/(?<𝒜>x)/',
    '/(?<\\u{1d49c}>x)/',
    '/(?<\\ud835\\udc9c>x)/',
    '/(?<a\\u0062>x)/',
    '/[😀-😁]/',
    '/[😀-😁]/u',
    '/\\08/',
    '/\\08/u',
    '/\\0/u',
    '/[\\b]/u',
    '/\\b*/',
    '/^*/',
    '/$+/',
    '/\\B?/',
    '/a??/',
    '/a{1}?/',
    '/x{2,}/',
    '/(?<=x){1}/',
    '/[]/',
    '/[^]/',
    '/./s',
    '/\\p{Lu}/',
    '/\\P{Any}/u',
    '/\\p{General_Category=Lu}/u',
    '/\\p{gc=Letter}/u',
    '/\\p{Lu=Lu}/u',
    '/\\p{Script}/u',
    '/[\\p{L}--\\p{Lu}]/v',
    '/[\\d--\\w]/v',
    '/[a-\\d]/v',
    '/[\\d-a]/v',
    '/[a-]/v',
    '/[-a]/v',
    '/[a\\-b]/v',
    '/\\q{a}/v',
    '/[\\q{a|bc|}]/v',
    '/(?<a>.)(?<b>.)\\k<a>/',
    '/\\k<a>(?<a>.)/',
    '/a{99999999999999999999,1}/',
    '/a{1,99999999999999999999}/',
    '/(?<a>x)((?<a>y)|(?<a>z))/',
    '/((?<a>y)|(?<a>z))(?<a>x)/',
    '/(?<a>(?<a>x))/',
    '/(?<a>x)|((?<a>y)|(?<a>z))/',
    '/((?<a>x)|(?<b>y))|(?<a>z)(?<b>w)/',
    '/(?<a>x)|(?<b>y)(?<a>z)/',
    '/(?:(?<a>x)|(?<a>y))\\k<a>/',
    'class A { #x; m(){ super.#x } }',
    'class A { #x = super.#x }',
    'class A { #x; static { super.#x } }',
    'new import.meta',
    'new import.meta()',
    'for await (async of x);',
    'async function f(){ for await (async of x); }',
    'class A { get\\n*b(){} }',
    'class A { set\\n*b(){} }',
    'class A { static get\\n*b(){} }',
    'class A { static set\\n*b(){} }',
]

DUPLICATE_GROUPS = "duplicate named groups in different alternatives (ES2025) are not in V8 11"
DEVIATIONS = {
    "for (f() of c);": "V8 accepts a call as an assignment target and fails at run time; the grammar refuses it",
    "class A { accessor a = 1 }": "auto-accessors (decorators proposal) are not in V8 11",
    "/(?i:a)/": "pattern modifiers (ES2025) are not in V8 11",
    "/(?-i:a)/": "pattern modifiers (ES2025) are not in V8 11",
    "/(?<a>x)|(?<a>y)/": DUPLICATE_GROUPS,
    '/(?<a>x)|((?<a>y)|(?<a>z))/': DUPLICATE_GROUPS,
    '/((?<a>x)|(?<b>y))|(?<a>z)(?<b>w)/': DUPLICATE_GROUPS,
    '/(?<a>x)|(?<b>y)(?<a>z)/': DUPLICATE_GROUPS,
    '/(?:(?<a>x)|(?<a>y))\\k<a>/': DUPLICATE_GROUPS,

}
DECORATED = "decorators are not in V8 11"

NODE_SCRIPT = r"""
const vm = require('vm');
const fs = require('fs');
const all = fs.readFileSync(0, 'utf8').split('\0');
const out = [];
for (const src of all) { try { new vm.SourceTextModule(src); out.push('1'); } catch (e) { out.push('0'); } }
process.stdout.write(out.join(''));
"""


def v8_verdicts(sources):
    try:
        proc = subprocess.run(
            [NODE, "--experimental-vm-modules", "--no-warnings", "-e", NODE_SCRIPT],
            input="\0".join(sources).encode(),
            capture_output=True,
            timeout=120,
        )
    except (OSError, subprocess.TimeoutExpired) as e:
        pytest.skip(f"node could not run: {e}")
    if proc.returncode != 0 or len(proc.stdout) != len(sources):
        pytest.skip("node has no usable vm.SourceTextModule: " + proc.stderr.decode()[-200:])
    return [c == ord("1") for c in proc.stdout]


@pytest.mark.skipif(NODE is None, reason="node is not installed")
def test_acceptance_agrees_with_v8():
    sources = [s.replace("\\n", "\n") for s in SNIPPETS]
    verdicts = v8_verdicts(sources)
    disagreements = []
    for raw, src, v8 in zip(SNIPPETS, sources, verdicts):
        ours = tp.analyze_component_source(src)[0]
        if ours == v8:
            continue
        if raw in DEVIATIONS or ("@" in raw and ours):
            continue
        disagreements.append((raw, "ours", ours, "v8", v8))
    assert disagreements == []


# Generated shapes around grammar corners that once disagreed with V8:
# private names after super, new of import.meta, `async of` in for-await
# heads, get/set before a line break, and long operator, member and call
# chains (no nesting: V8 takes thousands of links).
SUPER_CONTEXTS = [
    "class A { #x; m() { E } }",
    "class A { #x; static m() { E } }",
    "class A { #x = E }",
    "class A { static #x = E }",
    "class A { #x; static { E } }",
    "class A extends B { #x; constructor() { super(); E } }",
    "class A { #x; m() { () => E } }",
    "({ m() { class C { #x; n() { E } } } })",
]
SUPER_EXPRESSIONS = [
    "super.#x", "super.#x()", "super.#x = 1", "super.#x.y", "super.#y", "super?.#x", "super[#x]",
    "super.x", "super['#x']", "this.#x", "super.x.#x", "#x in super.x",
]
IMPORT_META = [
    "new import.meta", "new import.meta()", "new import.meta.url", "new import.meta.url()",
    "new import.meta[x]", "new new import.meta()()", "new import.meta`t`", "new (import.meta)",
    "new import('a')", "new import", "new import.met", "new import.meta?.x", "new import.meta\n.url",
]
IMPORT_META_CONTEXTS = ["E", "x = E", "function f() { E }", "async () => E", "class A { x = E }"]
FOR_HEADS = [
    "async of x", "(async) of x", "async.x of y", "async[0] of y", "async of x, y", "async in x",
    "async\nof x", "\\u0061sync of x", "async o\\u0066 x", "let of x", "async of async",
]
FOR_CONTEXTS = [
    "S", "async function f() { S }", "async function* g() { S }", "function f() { S }",
    "async () => { S }", "class A { static { S } }", "class A { async m() { S } }",
]
ACCESSOR_WORDS = ["get", "set", "static get", "static set", "static", "async", "static async"]
ACCESSOR_BREAKS = ["\n", " ", "\n\n", "/*\n*/", "/* */", "// c\n", "\u2028"]
ACCESSOR_TAILS = ["*b(){}", "*b(){ yield 1 }", "*[b](){}", "*#b(){}", "*'b'(){}", "b(){}", "b(v){}"]
CHAIN_LINKS = ["+a", "&&a", "||a", "??a", ".b", "?.b", "(c)", "[c]", "?.(c)", "`t`", ".b(c)", "?.b(c)"]
CHAIN_LENGTHS = [999, 1001, 2500]


def generated_shapes():
    for ctx in SUPER_CONTEXTS:
        for e in SUPER_EXPRESSIONS:
            yield ctx.replace("E", e)
    for ctx in IMPORT_META_CONTEXTS:
        for e in IMPORT_META:
            yield ctx.replace("E", e)
    for ctx in FOR_CONTEXTS:
        for head in FOR_HEADS:
            for loop in ("for await (", "for ("):
                yield ctx.replace("S", loop + head + ") {}")
    for word in ACCESSOR_WORDS:
        for brk in ACCESSOR_BREAKS:
            for tail in ACCESSOR_TAILS:
                yield "class A { " + word + brk + tail + " }"
                yield "x = { " + word + brk + tail + " }"
    for link in CHAIN_LINKS:
        for n in CHAIN_LENGTHS:
            yield "x = a" + link * n
            yield "function f() { return (a" + link * n + ") }"


@pytest.mark.skipif(NODE is None, reason="node is not installed")
def test_generated_corner_shapes_agree_with_v8():
    sources = [s.replace("\\n", "\n").replace("\\u2028", "\u2028") for s in generated_shapes()]
    verdicts = v8_verdicts(sources)
    disagreements = []
    for src, v8 in zip(sources, verdicts):
        ours = tp.analyze_component_source(src)[0]
        if ours != v8:
            disagreements.append((src[:80], "ours", ours, "v8", v8))
    assert disagreements == []


# Free names of parameter expressions against V8 at run time: each function
# is called with no arguments, so its defaults and computed keys run, while
# getters on the global object record which global names were read.  A
# default that reads a name the body declares reads the outer (global)
# name, and the analysis must report it free.
RUNTIME_FORMS = [
    "(function (P) { B })()",
    "(function g(P) { B })()",
    "((P) => { B })()",
    "(async (P) => { B })()",
    "(function* (P) { B })()",
    "({ m(P) { B } }).m()",
    "({ set m(P) { B } }).m = undefined",
    "new (class { m(P) { B } })().m()",
    "(class { static m(P) { B } }).m()",
    "new (class { constructor(P) { B } })()",
]
RUNTIME_SHAPES = ["a = x", "{ a = x } = {}", "[a = x] = []", "{ [x]: a } = {}", "{ b: [a = x] = [] } = {}", "...[a = x]"]
RUNTIME_BODIES = ["let x;", "const x = 1;", "var x;", "function x() {}", "class x {}", "{ var x; }", "let y; y;"]
RUNTIME_NAMES = ["x", "y"]

RUNTIME_SCRIPT = r"""
const fs = require('fs');
const names = JSON.parse(process.argv[1]);
const out = [];
for (const src of fs.readFileSync(0, 'utf8').split('\0')) {
  const seen = new Set();
  for (const n of names)
    Object.defineProperty(globalThis, n, { get() { seen.add(n); return 1; }, configurable: true });
  try { (new Function('"use strict";\n' + src))(); } catch (e) { seen.add('!' + e.name); }
  out.push([...seen].sort());
}
process.stdout.write(JSON.stringify(out));
"""


def runtime_cases():
    for form in RUNTIME_FORMS:
        for shape in RUNTIME_SHAPES:
            if shape.startswith("...") and " set " in form:
                continue
            for body in RUNTIME_BODIES:
                yield form.replace("P", shape).replace("B", body)


@pytest.mark.skipif(NODE is None, reason="node is not installed")
def test_parameter_expression_reads_agree_with_v8_at_run_time():
    import json

    sources = list(runtime_cases())
    try:
        proc = subprocess.run(
            [NODE, "-e", RUNTIME_SCRIPT, json.dumps(RUNTIME_NAMES)],
            input="\0".join(sources).encode(),
            capture_output=True,
            timeout=120,
        )
    except (OSError, subprocess.TimeoutExpired) as e:
        pytest.skip(f"node could not run: {e}")
    assert proc.returncode == 0, proc.stderr.decode()[-300:]
    seen = json.loads(proc.stdout)
    disagreements = []
    for src, reads in zip(sources, seen):
        assert not [r for r in reads if r.startswith("!")], (src, reads)
        ok, ids = tp.analyze_browser_source(src, "statement")
        free = sorted({name for name, _, _ in ids} & set(RUNTIME_NAMES))
        if not ok or free != reads:
            disagreements.append((src, "ours", ok, free, "v8 read", reads))
    assert disagreements == []
