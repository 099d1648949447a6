import { createRoot } from 'react-dom/client';
import { createQueryClient } from './data';
import { answerModifierKeys } from './modifierKeys';
import { PageRoot } from './PageRoot';
import './styles.css';

answerModifierKeys(window);
const element = document.getElementById('root');
if (element) createRoot(element).render(<PageRoot client={createQueryClient()} />);
