// The pseudo-locale "ps": English with accented letters, so that text which
// escaped translation stands out on screen.
const ACCENTED = {
  a: 'à', e: 'è', i: 'ì', o: 'ò', u: 'ù', n: 'ñ', c: 'ç', y: 'ý',
  A: 'À', E: 'È', I: 'Ì', O: 'Ò', U: 'Ù', N: 'Ñ', C: 'Ç', Y: 'Ý',
};

export function pseudoLocalize(text) {
  return text.replace(/[aeiouncyAEIOUNCY]/g, (ch) => ACCENTED[ch]);
}
