// A small module of the size of most of the web client's logic modules.
import { store } from './store.js';

export function greet(name) {
  const who = name ?? store.get('user')?.name ?? 'guest';
  return `Hello, ${who}!`;
}

export function formatMove(kvx) {
  const files = 'abcdefgh';
  const from = files[Number(kvx[1])] + (Number(kvx[0]) + 1);
  const to = files[Number(kvx[3])] + (Number(kvx[2]) + 1);
  return `${from}-${to}`;
}
