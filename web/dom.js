// What every part of the page looks elements up by.

// The page's element with the id `id`.
export const $ = (id) => document.getElementById(id);
