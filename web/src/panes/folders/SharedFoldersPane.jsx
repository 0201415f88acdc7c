import React from 'react';
import { EmptyPane } from '../../widgets/EmptyPane.jsx';

export function SharedFoldersPane() {
  return <EmptyPane title="Shared folders" />;
}
